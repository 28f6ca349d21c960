// SPDX-License-Identifier: GPL-3.0-or-later
#include "samples.h"

#include "imagelist.h"
#include "common/paths.h"
#include "common/prompts.h"
#include "common/runtimeerror.h"
#include "common/windowyield.h"
#include "common/settingsstore.h"
#include "folders/folderscan.h"

#include <QDir>

namespace {

// The stored count of characters was a 16-bit signed number.
constexpr qsizetype kLongestText = 32767;

// Throws an overflow for more than kLongestText bytes; exactly 32767 passes.
void requireCountable(const QByteArray &bytes)
{
    if (bytes.size() > kLongestText)
        throw RuntimeError(RuntimeError::Overflow);
}

template<typename Shift> QByteArray shiftBytes(const QByteArray &bytes, const QByteArray &key, Shift shift)
{
    requireCountable(bytes);
    // An empty key is refused only when there is a byte to shift; empty input with an empty key
    // returns an empty result.
    if (key.isEmpty() && !bytes.isEmpty())
        throw RuntimeError(RuntimeError::InvalidCall);
    QByteArray result;
    result.reserve(bytes.size());
    qsizetype keyPosition = 0;
    for (const char byte : bytes) {
        // Yields before every byte, so window events can run while a long text is being shifted.
        yieldToWindow();
        const int k = static_cast<unsigned char>(key.at(keyPosition));
        // The key repeats: with an 8-byte key, byte 9 is shifted by key byte 1 again.
        keyPosition = (keyPosition + 1) % key.size();
        result.append(static_cast<char>(shift(static_cast<unsigned char>(byte), k)));
    }
    return result;
}

} // namespace

QByteArray scrambleBytes(const QByteArray &bytes, const QByteArray &key)
{
    return shiftBytes(bytes, key, [](int c, int k) {
        const int v = c + k;
        // Wraps by 255, not 256: byte 200 with key byte 100 gives 300, then 45.
        return v > 255 ? v - 255 : v;
    });
}

QByteArray unscrambleBytes(const QByteArray &bytes, const QByteArray &key)
{
    return shiftBytes(bytes, key, [](int c, int k) {
        const int v = c - k;
        // The inverse of the scramble: 45 with key byte 100 gives -55, then 200 again.
        return v < 1 ? v + 255 : v;
    });
}

QString ScrambleText(const QString &text, const QString &key)
{
    // One Latin-1 character per scrambled byte, which UnscrambleText turns back into the same byte
    // with toLatin1().
    return QString::fromLatin1(scrambleBytes(text.toUtf8(), key.toUtf8()));
}

QString UnscrambleText(const QString &text, const QString &key)
{
    return QString::fromUtf8(unscrambleBytes(text.toLatin1(), key.toUtf8()));
}

QString sampleFolder(const QString &programFolder)
{
    return programFolder + QStringLiteral("/Samples/");
}

void BuildSampleList(SettingsStore &settings, const QString &programFolder)
{
    QStringList sampleFiles;
    // ListFolderFiles gives names, so each is joined to the sample folder and the full paths are
    // stored, separated by '|'.
    for (const QString &name : ListFolderFiles(sampleFolder(programFolder), QStringLiteral("*.*")))
        sampleFiles.append(paths::joinPath(sampleFolder(programFolder), name));
    settings.write(stored::sampleList, ScrambleText(sampleFiles.join(QLatin1Char('|')), SampleListKey));
}

void LoadSampleFiles(ImageList &list, Prompts &prompts, SettingsStore &settings, const QString &programFolder,
                     const QString &appTitle)
{
    const QString stored = settings.read(stored::sampleList.key, stored::sampleListWhenLoading);
    const QString sampleList = UnscrambleText(stored, SampleListKey);
    // Splitting an empty string would give one empty part; the check makes an empty stored list
    // add nothing.
    const QStringList parts = sampleList.isEmpty() ? QStringList() : sampleList.split(QLatin1Char('|'));
    for (const QString &part : parts) {
        // Paths that no longer exist or are already listed are skipped, so loading twice adds
        // nothing new.
        if (paths::FileExists(part) && !list.IsListed(part))
            list.AddListItem(part);
    }
    const Prompts::Answer answer =
        prompts.message(appTitle, kOpenSampleFolderQuestion, Prompts::Icon::None, Prompts::Buttons::YesNo);
    if (answer != Prompts::Answer::Yes)
        return;
    // Only a RuntimeError from openFolder is caught; it is shown with the cleaned native path, so
    // the folder can still be found by hand.
    try {
        prompts.openFolder(sampleFolder(programFolder));
    } catch (const RuntimeError &error) {
        // A Yes that opens nothing would leave the user waiting for a window.
        prompts.message(
            appTitle,
            QStringLiteral("The folder with the sample files could not be opened: %1.\r\n\r\n"
                           "The sample files are in this folder:\r\n%2")
                .arg(error.description(), QDir::toNativeSeparators(QDir::cleanPath(sampleFolder(programFolder)))),
            Prompts::Icon::Information);
    }
}
