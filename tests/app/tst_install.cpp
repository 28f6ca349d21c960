// SPDX-License-Identifier: GPL-3.0-or-later
#include "fixtureimages.h"
#include "testenv.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

/// The media types a file lists, sorted: every first group of `pattern`.
QStringList mediaTypes(const QString &path, const QString &pattern)
{
    // If the file cannot be read, it returns a one-entry list naming the path, so the comparison
    // fails with a readable message instead of comparing two empty lists.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("cannot read ") + path};
    QStringList types;
    const QString text = QString::fromUtf8(file.readAll());
    // Only group 1 of each match is kept. Sorting makes the result independent of the order in
    // which the file lists the types.
    for (const QRegularExpressionMatch &match : QRegularExpression(pattern).globalMatch(text))
        types << match.captured(1);
    types.sort();
    return types;
}

} // namespace

class TestInstall : public QObject
{
    Q_OBJECT
private slots:
    void installedCopyRuns();
};

// Installs the build tree into a temporary prefix with cmake --install. It checks the layout, that
// the manifest lists every installed file and link, and that the desktop entry validates and names
// the same media types as the metainfo file. Last, it runs the installed program on an image.
void TestInstall::installedCopyRuns()
{
    QTemporaryDir prefix;
    QProcess install;
    install.start(CMAKE_COMMAND, {"--install", BUILD_DIR, "--prefix", prefix.path()});
    QVERIFY(install.waitForFinished(120000));
    // The installer's error output becomes the failure message.
    QVERIFY2(install.exitCode() == 0, install.readAllStandardError().constData());

    const QString program = prefix.filePath("bin/vellumdrop");
    // canonicalFilePath resolves links on both sides, so the program in bin must be a link to the
    // binary in lib.
    QVERIFY(QFileInfo(program).isSymLink());
    QCOMPARE(QFileInfo(program).canonicalFilePath(),
             QFileInfo(prefix.filePath("lib/vellumdrop/vellumdrop")).canonicalFilePath());
    // Everything the program expects beside itself is beside it.
    for (const char *name : {"vellumdrop-convert", "HAND-M.CUR", "drag.ico", "Samples"})
        QVERIFY2(QFileInfo::exists(prefix.filePath(QString("lib/vellumdrop/") + name)), name);
    QVERIFY(!QDir(prefix.filePath("lib/vellumdrop/Samples")).isEmpty());
    QVERIFY(QFileInfo::exists(prefix.filePath("share/icons/hicolor/scalable/apps/vellumdrop.svg")));
    QVERIFY(QFileInfo::exists(prefix.filePath("share/icons/hicolor/48x48/apps/vellumdrop.png")));
    for (const char *name : {"share/vellumdrop/Samples/meadow.png", "share/man/man1/vellumdrop.1.gz",
                             "share/man/man1/vellumdrop-convert.1.gz", "share/doc/vellumdrop/copyright",
                             "share/metainfo/org.vellumdrop.vellumdrop.metainfo.xml"})
        QVERIFY2(QFileInfo::exists(prefix.filePath(name)), name);
    QCOMPARE(QFileInfo(prefix.filePath("bin/vellumdrop-convert")).canonicalFilePath(),
             QFileInfo(prefix.filePath("lib/vellumdrop/vellumdrop-convert")).canonicalFilePath());
    // The README's uninstall recipe removes what install_manifest.txt lists: every file and link.
    QFile manifest(BUILD_DIR "/install_manifest.txt");
    QVERIFY(manifest.open(QIODevice::ReadOnly));
    const QStringList listed = QString::fromUtf8(manifest.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The walk covers the whole prefix, including hidden and system entries. Plain directories are
    // skipped and links to directories are kept, since the manifest lists files and links but not
    // directories.
    for (QDirIterator it(prefix.path(), QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
         it.hasNext();) {
        const QFileInfo entry(it.next());
        if (!entry.isDir() || entry.isSymLink())
            QVERIFY2(listed.contains(entry.filePath()), qPrintable(entry.filePath() + " is not in the manifest"));
    }

    const QString entry = prefix.filePath("share/applications/vellumdrop.desktop");
    const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
    QVERIFY2(!validator.isEmpty(), "desktop-file-validate is installed by scripts/setup.sh");
    QProcess validate;
    validate.start(validator, {entry});
    QVERIFY(validate.waitForFinished());
    // The validator must exit with 0 and print nothing; any warning counts as invalid.
    QVERIFY2(validate.exitCode() == 0 && validate.readAll().isEmpty(), "the desktop entry is not valid");
    // A software centre offers the program for the types its metadata lists; a file manager for the entry's.
    QCOMPARE(mediaTypes(prefix.filePath("share/metainfo/org.vellumdrop.vellumdrop.metainfo.xml"),
                        QStringLiteral("<mediatype>([^<]+)</mediatype>")),
             mediaTypes(entry, QStringLiteral("(?:MimeType=|;)([a-z]+/[-+.a-z0-9]+)")));

    QTemporaryDir work;
    QVERIFY(fixtures::writeImage(work.filePath("a.png"), {30, 30}));
    QVERIFY(QDir().mkpath(work.filePath("out")));
    QProcess shrink;
    // A 30×30 PNG reduced to 1/3 must come out in out/ under the same name at 10×10.
    shrink.start(program, {"--shrink", "--to", "1/3", "--output", work.filePath("out"), work.filePath("a.png")});
    QVERIFY(shrink.waitForFinished(60000));
    QVERIFY2(shrink.exitCode() == 0, shrink.readAllStandardOutput().constData());
    QCOMPARE(fixtures::imageSize(work.filePath("out/a.png")), QSize(10, 10));
}

VELLUMDROP_TEST_MAIN(TestInstall)
#include "tst_install.moc"
