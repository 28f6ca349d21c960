#pragma once

#include <QHash>
#include <QPair>
#include <QString>
#include <QStringList>

struct ProcessOutcome;

/// How every file of a run is converted. The window's run only ever sets the
/// percentage; the command line can ask for a box, a format, a quality and stripping.
struct ConversionChoice
{
    int percent = 0;
    int boxWidth = 0; ///< with boxHeight: fit inside this box instead of the percentage
    int boxHeight = 0;
    QString format;   ///< "jpg", "png" or "webp"; empty keeps each source's format
    int quality = 0;  ///< 1 to 100; 0 leaves it to the converter
    bool strip = false;
};

/// The arguments the converter is given for one file.
QStringList converterArguments(const ConversionChoice &choice, const QString &outputPath, const QString &inputPath);

/// The output's file name: the source's, with the extension of the chosen
/// format when the source's name does not already end in one of it.
QString outputFileName(const QString &input, const QString &format);

/// The output path: the folder text, a "/" when it does not end in one, and the output's file name.
QString outputPathFor(const QString &folderText, const QString &input, const QString &format);

/// The listed files by identity (device and inode), so that no output may
/// land on one of them, whatever spelling or link leads there.
class ListedSources
{
public:
    explicit ListedSources(const QStringList &paths);
    /// Why writing this output would destroy a listed file, or "" when it would not.
    QString clash(const QString &input, const QString &output) const;

private:
    QHash<QPair<quint64, quint64>, QString> m_sources;
};

/// What went wrong with one conversion, in words for the user; "" when the
/// converter wrote the output.
QString converterFailure(const ProcessOutcome &outcome, int result, const QString &input, const QString &output);

/// What the converter noted about a file it wrote (for example transparency put on white), or "".
QString converterNote(const ProcessOutcome &outcome, const QString &input);
