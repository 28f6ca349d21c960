// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/paths.h"
#include "common/runtimeerror.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

using namespace paths;

class TestPaths : public QObject
{
    Q_OBJECT
private slots:
    void normalizePath_data();
    void normalizePath();
    void fileNameFromPath_data();
    void fileNameFromPath();
    void attributesOfRealFiles();
    void namesAsBytes_data();
    void namesAsBytes();
};

// Going by the rows, valid UTF-8 (U+FFFD among it) decodes as usual, while each byte outside a
// valid sequence becomes one character U+DC00 plus that byte, e.g. 0xE9 gives U+DCE9, so cut,
// overlong and surrogate sequences give one such character per byte.
void TestPaths::namesAsBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("plain") << QByteArray("/a/b.jpg") << QString("/a/b.jpg");
    QTest::newRow("UTF-8") << QByteArray(
        "/Stra\xc3\x9f"
        "e/\xf0\x9f\x93\xb7.jpg")
                           << QString("/Straße/📷.jpg");
    QTest::newRow("U+FFFD written as itself") << QByteArray("\xef\xbf\xbd.jpg") << QString("\uFFFD.jpg");
    QTest::newRow("Latin-1") << QByteArray("caf\xe9.jpg") << QString("caf") + QChar(0xDCE9) + ".jpg";
    QTest::newRow("lone continuation byte") << QByteArray("\x80") << QString(QChar(0xDC80));
    QTest::newRow("cut sequence") << QByteArray("a\xe2\x82") << QString("a") + QChar(0xDCE2) + QChar(0xDC82);
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << QString(QChar(0xDCC0)) + QChar(0xDCAF);
    QTest::newRow("encoded surrogate") << QByteArray("\xed\xb3\xa9")
                                       << QString(QChar(0xDCED)) + QChar(0xDCB3) + QChar(0xDCA9);
}

// Any name the file system holds comes back as the very bytes it was.
void TestPaths::namesAsBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    // Both directions are checked, so native must turn each U+DC00 to U+DCFF character back into
    // its single byte for the original name to return.
    QCOMPARE(paths::fromNative(bytes), text);
    QCOMPARE(paths::native(text), bytes);
}

// From the rows: a leading run of separators becomes one, an inner pair becomes one, an inner run
// of three or more becomes two, "////" gives "/", empty stays empty, and letters and spaces are
// untouched.
void TestPaths::normalizePath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("doubled inside") << "/a//b.jpg"
                                    << "/a/b.jpg";
    QTest::newRow("three become two") << "/pics///a.png"
                                      << "/pics//a.png";
    QTest::newRow("four become two") << "/pics////a.png"
                                     << "/pics//a.png";
    QTest::newRow("leading run becomes one") << "///srv/s//a.jpg"
                                             << "/srv/s/a.jpg";
    QTest::newRow("single leading kept") << "/dir/a.bmp"
                                         << "/dir/a.bmp";
    QTest::newRow("only separators") << "////"
                                     << "/";
    QTest::newRow("relative") << "a//b"
                              << "a/b";
    QTest::newRow("root plus name") << "//a.jpg"
                                    << "/a.jpg";
    QTest::newRow("case and spaces untouched") << "/A B//C.JPG"
                                               << "/A B/C.JPG";
}

void TestPaths::normalizePath()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(NormalizePath(path), expected);
}

// The name is what follows the last forward slash: no slash gives the whole text, a trailing slash
// gives empty, and a backslash is an ordinary character.
void TestPaths::fileNameFromPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("full path") << "/pics/cat.jpg"
                               << "cat.jpg";
    QTest::newRow("no separator") << "cat.jpg"
                                  << "cat.jpg";
    QTest::newRow("trailing separator") << "/pics/"
                                        << "";
    QTest::newRow("backslash is a name character") << "/p/a\\b.jpg"
                                                   << "a\\b.jpg";
}

void TestPaths::fileNameFromPath()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(FileNameFromPath(path), expected);
}

void TestPaths::attributesOfRealFiles()
{
    QTemporaryDir dir;
    const QString root = dir.path();
    // Each temporary QFile creates an empty file and closes it when destroyed; locked.jpg then
    // loses write permission and linkdir becomes a symbolic link to sub.
    QFile(root + "/plain.jpg").open(QIODevice::WriteOnly);
    QFile(root + "/.hidden.jpg").open(QIODevice::WriteOnly);
    QFile(root + "/locked.jpg").open(QIODevice::WriteOnly);
    ::chmod(QFile::encodeName(root + "/locked.jpg").constData(), 0444);
    QDir(root).mkdir("sub");
    QFile::link(root + "/sub", root + "/linkdir");

    // Expected flags: a regular file gets Archive, a leading dot adds Hidden, no write permission
    // adds ReadOnly, a folder gets Directory without Archive, and a link to a folder adds
    // ReparsePoint.
    QCOMPARE(fileAttributes(root + "/plain.jpg"), int(Archive));
    QCOMPARE(fileAttributes(root + "/.hidden.jpg"), int(Archive | Hidden));
    QCOMPARE(fileAttributes(root + "/locked.jpg"), int(Archive | ReadOnly));
    QCOMPARE(fileAttributes(root + "/sub"), int(Directory));
    QCOMPARE(fileAttributes(root + "/linkdir"), int(Directory | ReparsePoint));

    // IsFolder accepts a trailing slash and is false for files, missing paths and empty text;
    // FileExists is true for folders as well.
    QVERIFY(IsFolder(root + "/sub"));
    QVERIFY(IsFolder(root + "/sub/"));
    QVERIFY(!IsFolder(root + "/plain.jpg"));
    QVERIFY(!IsFolder(root + "/missing"));
    QVERIFY(!IsFolder(QString()));
    QVERIFY(FileExists(root + "/plain.jpg"));
    QVERIFY(FileExists(root + "/sub"));
    QVERIFY(!FileExists(root + "/missing.jpg"));
    QVERIFY(!FileExists(QString()));

    // Unlike FileExists, which answers false, fileAttributes throws for a missing file:
    // RuntimeError 53, "File not found".
    try {
        fileAttributes(root + "/missing.jpg");
        QFAIL("no error for a missing file");
    } catch (const RuntimeError &error) {
        QCOMPARE(error.number(), 53);
        QCOMPARE(error.description(), QString("File not found"));
    }
}

VELLUMDROP_TEST_MAIN(TestPaths)
#include "tst_paths.moc"
