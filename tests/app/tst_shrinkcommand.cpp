// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/commandline.h"
#include "app/consoleprompts.h"
#include "app/headlessbatch.h"
#include "fixtureimages.h"
#include "testenv.h"

#include <QBuffer>
#include <QColorSpace>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>

#include <QRegularExpression>

#include <QScopeGuard>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// Result of one run of the program: its exit code and everything it wrote to standard output and
// standard error, each decoded as UTF-8.
struct Finished
{
    // Stays -1 when the program crashed or was killed by a signal, so that no exit code a test
    // expects can match by accident.
    int exitCode = -1;
    QString out;
    QString err;
};

// The built program's path is fixed when this test is compiled, so every run uses the binary from
// the same build tree, not whatever is on PATH.
const QString kProgram = QStringLiteral(VELLUMDROP_BIN_DIR "/vellumdrop");

// Starts from this process's environment so that PATH, HOME and the test-only variables some tests
// add still reach the program.
QProcessEnvironment headlessEnvironment()
{
    // No display: the command-line batch must not need one.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    // Removing a forced platform plugin as well means the program cannot be handed a display some
    // other way; a batch that needed one would fail here.
    environment.remove("QT_QPA_PLATFORM");
    return environment;
}

/// Runs `vellumdrop --shrink` with arguments, in workingFolder when given, with input on its standard input.
Finished shrinkCommand(const QStringList &arguments, const QString &workingFolder = QString(),
                       const QByteArray &input = QByteArray())
{
    // A fresh QProcess per call, so runs never share state; tests that must signal or read a run
    // while it works build their own QProcess instead.
    QProcess process;
    process.setProgram(kProgram);
    // The mode switch is always first, so callers pass only the options and names under test.
    process.setArguments(QStringList{"--shrink"} + arguments);
    process.setProcessEnvironment(headlessEnvironment());
    // An empty folder means the run keeps this process's working folder; relative names such as
    // "out" or "list.txt" depend on the folder given here.
    if (!workingFolder.isEmpty())
        process.setWorkingDirectory(workingFolder);
    process.start();
    // Input is written before the write channel is closed; closing it is what lets a program
    // reading "--files-from -" see the end of the list instead of waiting for more.
    process.write(input);
    process.closeWriteChannel();
    // Up to two minutes per run; the return value is not checked, so a run that takes longer shows
    // up through its exit code and output.
    process.waitForFinished(120000);
    // Only a normal exit reports the program's own code; a crash or a death by signal is turned
    // into -1.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

// A file that cannot be opened reads as an empty array, so comparisons against it fail instead of
// aborting the test.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// Every file below a folder (hidden ones too), by path relative to it, with its bytes.
QMap<QString, QByteArray> filesBelow(const QString &folder)
{
    // QMap keeps the relative paths sorted, so two maps compare equal only when the same files
    // hold the same bytes.
    QMap<QString, QByteArray> files;
    // Files only: empty folders are not listed, which is why tests that care about folders use
    // namesBelow() instead.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Keys are relative to the folder, so the outputs of runs into different folders can be
        // compared directly.
        files.insert(QDir(folder).relativeFilePath(path), contentOf(path));
    }
    return files;
}

// Makes a picture of any size in the format Qt picks from the file's suffix; the pattern gives the
// encoder real detail, so a shrunk copy differs from a flat fill.
bool writePicture(const QString &path, QSize size, Qt::GlobalColor colour = Qt::darkCyan)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    // Every third row gets dots five pixels apart, each row starting at (y * 7) % 5: row 0 at x =
    // 0, row 3 at x = 1, row 6 at x = 2; the colour of each dot follows from its position.
    for (int y = 0; y < size.height(); y += 3)
        for (int x = (y * 7) % 5; x < size.width(); x += 5)
            image.setPixel(x, y, qRgb((x * 13) % 256, (y * 7) % 256, (x + y) % 256));
    // The caller checks this through QVERIFY, so a format Qt cannot write stops the test at once.
    return image.save(path);
}

/// A PNG whose left half is fully transparent.
bool writeHalfTransparentPng(const QString &path, QSize size)
{
    // ARGB32 so the alpha channel is kept; the right half stays opaque red, which lets a test tell
    // what was flattened from what was kept.
    QImage image(size, QImage::Format_ARGB32);
    image.fill(qRgba(200, 30, 30, 255));
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width() / 2; ++x)
            image.setPixel(x, y, qRgba(0, 0, 0, 0));
    return image.save(path);
}

/// Every file and folder below a folder as the bytes of its relative path
/// (folders end in "/"), hidden ones too, sorted: exact, whatever the names hold.
QList<QByteArray> namesBelow(const QByteArray &folder, const QByteArray &prefix = QByteArray())
{
    // Works on raw bytes with POSIX calls so names that are not UTF-8, or hold newlines, come back
    // exactly as stored.
    QList<QByteArray> names;
    DIR *dir = ::opendir(folder.constData());
    // A folder that cannot be opened, or does not exist, gives an empty list; several tests rely
    // on that to assert that nothing at all was written.
    if (!dir)
        return names;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        // The entries for the folder itself and its parent are skipped, so only real children are
        // listed.
        if (name == "." || name == "..")
            continue;
        struct stat st;
        // lstat does not follow symbolic links, so a link to a folder is listed as a plain name
        // without "/" and its target is not entered.
        if (::lstat((folder + '/' + name).constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
            names << prefix + name + '/';
            // Recurses with the path so far as prefix, so nested names come out as "a/b/c/p.jpg"
            // and each folder also appears as "a/", "a/b/".
            names += namesBelow(folder + '/' + name, prefix + name + '/');
        } else {
            names << prefix + name;
        }
    }
    ::closedir(dir);
    // Sorted once at each level after the recursion, so the whole list is in byte order whatever
    // order readdir returned.
    std::sort(names.begin(), names.end());
    return names;
}

// QFile::encodeName turns the QString into the file system's bytes, so this overload gives the
// same exact listing for a path Qt can name.
QList<QByteArray> namesBelow(const QString &folder)
{
    return namesBelow(QFile::encodeName(folder));
}

/// Copies a picture to a path given as bytes (a name Qt may not be able to spell).
bool copyToBytes(const QString &from, const QByteArray &to)
{
    // Reads the source through Qt, whose name is plain, and writes the target through POSIX open
    // and write, so the target may be any byte string.
    const QByteArray bytes = contentOf(from);
    const int fd = ::open(to.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    // One write call; a short write counts as a failure, and close is still done before the result
    // is given.
    const bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == ssize_t(bytes.size());
    return ::close(fd) == 0 && written;
}

/// Makes the folders of a path given as bytes.
bool makeParents(const QByteArray &path)
{
    // The search starts at index 1 so the leading "/" of an absolute path is not taken as an empty
    // first folder; each prefix up to a "/" is made, and the last part, the file name, is not.
    for (qsizetype slash = path.indexOf('/', 1); slash > 0; slash = path.indexOf('/', slash + 1)) {
        // A folder that already exists is no error, so paths sharing parents, such as "in/a/b" and
        // "in/a/c", can be made one after the other.
        if (::mkdir(path.left(slash).constData(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

/// The files alone (no folders) of a namesBelow() list.
QByteArrayList filesOnly(const QByteArrayList &names)
{
    // namesBelow() marks folders with a trailing "/", so dropping those leaves the files alone.
    QByteArrayList files;
    for (const QByteArray &name : names) {
        if (!name.endsWith('/'))
            files << name;
    }
    return files;
}

/// The "shrunk: " lines of a run, sorted.
QStringList shrunkLines(const QString &out)
{
    // Sorted because converters finish in any order when several run at once; sorting makes a
    // run's lines comparable to another run's.
    QStringList lines;
    for (const QString &line : out.split('\n')) {
        if (line.startsWith("shrunk: "))
            lines << line;
    }
    lines.sort();
    return lines;
}

/// Lines of a run's standard output: those about single files (in the
/// order files ended, sorted here) and the rest (the summary).
QPair<QStringList, QStringList> splitLines(const QString &out)
{
    QStringList files, rest;
    // Empty parts are skipped, so the newline that ends the output adds no blank entry to the
    // summary.
    for (const QString &line : out.split('\n', Qt::SkipEmptyParts))
        (line.startsWith("shrunk: ") || line.startsWith("not shrunk: ") ? files : rest) << line;
    // Only the per-file lines are sorted; the summary keeps its printed order, since tests compare
    // it line by line.
    files.sort();
    return {files, rest};
}

/// An APP1 EXIF segment: orientation, camera make, and a GPS IFD with a latitude reference.
QByteArray exifSegment(int orientation)
{
    // A little-endian TIFF header: the byte order marker "II", the number 42, and the offset 8 of
    // the first IFD.
    QByteArray tiff("II*\0\x08\0\0\0", 8);
    // Both writers emit little-endian values, to match the "II" header; put32 is built from two
    // put16 calls, low half first.
    auto put16 = [&](int v) { tiff.append(char(v & 0xFF)).append(char(v >> 8)); };
    auto put32 = [&](quint32 v) { put16(int(v & 0xFFFF)), put16(int(v >> 16)); };
    put16(3); // IFD0 at 8: three entries
    // Orientation (0x0112), type SHORT, count 1; the value fills the first two bytes of the
    // four-byte value field and a zero pads the rest.
    put16(0x0112), put16(3), put32(1), put16(orientation), put16(0);
    // Make (0x010F), type ASCII, count 4: "Cam" with its terminating zero fits inside the value
    // field, so no data is stored elsewhere.
    put16(0x010F), put16(2), put32(4), tiff.append("Cam", 4); // Make "Cam"
    // The GPS IFD pointer (0x8825, type LONG) points past IFD0: 8 header bytes, 2 for the count,
    // 36 for three 12-byte entries and 4 for the next-IFD offset, that is offset 50.
    put16(0x8825), put16(4), put32(1), put32(8 + 2 + 36 + 4); // GPS IFD pointer
    // A next-IFD offset of zero ends IFD0; the GPS IFD must start right after it, at offset 50,
    // for the pointer above to be right.
    put32(0);
    put16(1); // GPS IFD: one entry
    // GPSLatitudeRef (tag 1), ASCII, count 2: "N" and its zero, padded to the four-byte value
    // field.
    put16(0x0001), put16(2), put32(2), tiff.append("N\0\0\0", 4);
    put32(0);
    // The body has the six-byte "Exif\0\0" header and then the TIFF data, 68 bytes, so the body is
    // 74 bytes.
    const QByteArray body = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray segment("\xFF\xE1", 2);
    // A JPEG segment length is big-endian and counts its own two bytes but not the marker, so a
    // 74-byte body gives 76, written 0x00 0x4C.
    segment.append(char((body.size() + 2) >> 8)).append(char((body.size() + 2) & 0xFF));
    return segment + body;
}

/// The tags of IFD0 of the first EXIF segment of a JPEG, or {} when it has none.
QList<int> exifTags(const QByteArray &jpeg)
{
    // The search looks for a little-endian TIFF header right after the EXIF header, so only
    // segments written with "II" byte order are found; a copy without EXIF gives {}.
    const qsizetype at = jpeg.indexOf(QByteArray("Exif\0\0II", 8));
    if (at < 0)
        return {};
    // Offsets inside EXIF count from the TIFF header, so the data is cut there and every later
    // position is relative to it.
    const QByteArray tiff = jpeg.mid(at + 6);
    auto u16 = [&](qsizetype p) { return int(qFromLittleEndian<quint16>(tiff.constData() + p)); };
    // Bytes 4 to 7 of the TIFF header hold the offset of IFD0; for exifSegment() that is 8.
    const qsizetype ifd = qFromLittleEndian<quint32>(tiff.constData() + 4);
    QList<int> tags;
    // IFD0 starts with its two-byte entry count; each 12-byte entry starts with its tag, so the
    // tag of entry i is at ifd + 2 + 12 * i.
    for (int i = 0; i < u16(ifd); ++i)
        tags << u16(ifd + 2 + 12 * i);
    return tags;
}

/// A JPEG with a camera's EXIF block (see exifSegment) right after its start marker.
bool writeCameraJpeg(const QString &path, const QImage &image, int orientation)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    // Qt writes the plain JPEG into memory first, so the EXIF segment can be spliced in before
    // anything reaches the disk.
    if (!image.save(&buffer, "JPEG"))
        return false;
    QByteArray jpeg = buffer.data();
    // Offset 2 is just past the two-byte start-of-image marker, the place where an APP1 segment is
    // expected.
    jpeg.insert(2, exifSegment(orientation));
    QFile file(path);
    // Succeeds only when every byte was written.
    return file.open(QIODevice::WriteOnly) && file.write(jpeg) == jpeg.size();
}

} // namespace

/// `vellumdrop --shrink` as a tool for scripts: its options, its refusals,
/// several converters at once with the same outputs, and a clean stop.
class TestShrinkCommand : public QObject
{
    Q_OBJECT
private slots:
    // Runs before each test function, so settings one test left behind cannot change how the next
    // one runs.
    void init() { clearSettings(); }
    void readsOptions_data();
    void readsOptions();
    void refusesBeforeAnythingRuns_data();
    void refusesBeforeAnythingRuns();
    void sameOutputsWhateverTheJobs();
    void sameFileNamedTwiceIsNoReplacement();
    void showsProgressOnATerminal();
    void fitsTheBox_data();
    void fitsTheBox();
    void changesFormatAndStrips();
    void stopsCleanly_data();
    void stopsCleanly();
    void killedConvertersLeaveNothing();
    void severalMachinesRecipe_data();
    void severalMachinesRecipe();
    void procMountInATreeIsLeftOut();
    void nameNotInUtf8IsShrunk();
    void mirrorsNamedFolders_data();
    void mirrorsNamedFolders();
    void updateRedoesOnlyWhatChanged_data();
    void updateRedoesOnlyWhatChanged();
    void updateWithFlatKeepsTheLaterOfOneName();
    void keepsDatesToTheNanosecond();
    void killedRunIsFinishedByUpdate();
    void shardsShareTheTreeOnce();
    void takesNamesFromAList_data();
    void takesNamesFromAList();
    void quietPrintsOnlyProblems();
    void outputOnAFullOrReadOnlyDisk_data();
    void outputOnAFullOrReadOnlyDisk();
    void progressLineShowsRateAndTimeLeft_data();
    void progressLineShowsRateAndTimeLeft();
    void terminalTextEscapesControls_data();
    void terminalTextEscapesControls();
    void escapeSequenceNameReachesTheTerminalEscaped();

private:
    // One temporary folder shared by every test function that uses path(); the tests using it pick
    // distinct subfolder names so they do not meet.
    QTemporaryDir m_dir;
    // A name relative to the shared folder; names may hold "/" to reach subfolders.
    QString path(const QString &name) const { return m_dir.filePath(name); }
};

// Parsing is tested in-process, so each row includes "--shrink" itself, which shrinkCommand()
// would otherwise add.
void TestShrinkCommand::readsOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("jobs");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("quality");
    QTest::addColumn<bool>("strip");
    // Zero in a column means the option was not given: no job count, no box, no quality; an empty
    // format means the source's format is kept.
    QTest::newRow("nothing extra") << QStringList{"--shrink", "/a.jpg"} << 0 << QSize(0, 0) << "" << 0 << false;
    QTest::newRow("jobs") << QStringList{"--shrink", "--jobs", "3", "/a.jpg"} << 3 << QSize(0, 0) << "" << 0 << false;
    QTest::newRow("jobs=") << QStringList{"--shrink", "--jobs=12", "/a.jpg"} << 12 << QSize(0, 0) << "" << 0 << false;
    QTest::newRow("fit") << QStringList{"--shrink", "--fit", "1920x1080", "/a.jpg"} << 0 << QSize(1920, 1080) << "" << 0
                         << false;
    // A long edge becomes a square box of that side, so it limits whichever side of a picture is
    // longer.
    QTest::newRow("long edge") << QStringList{"--shrink", "--long-edge=2048", "/a.jpg"} << 0 << QSize(2048, 2048) << ""
                               << 0 << false;
    QTest::newRow("format jpg") << QStringList{"--shrink", "--format", "jpg", "/a.png"} << 0 << QSize(0, 0) << "jpg"
                                << 0 << false;
    // "jpeg" is read as "jpg" and "keep" as the empty format, so later code meets a single
    // spelling for each choice.
    QTest::newRow("format jpeg") << QStringList{"--shrink", "--format=jpeg", "/a.png"} << 0 << QSize(0, 0) << "jpg" << 0
                                 << false;
    QTest::newRow("format keep") << QStringList{"--shrink", "--format", "keep", "/a.png"} << 0 << QSize(0, 0) << "" << 0
                                 << false;
    // "--to" is given here only so the request has a size; the row checks quality and strip.
    QTest::newRow("quality and strip") << QStringList{"--shrink", "--quality", "75", "--strip", "--to", "1/3", "/a.jpg"}
                                       << 0 << QSize(0, 0) << "" << 75 << true;
}

void TestShrinkCommand::readsOptions()
{
    // Each row's expectations are compared field by field with what parseCommandLine() gave.
    QFETCH(QStringList, arguments);
    QFETCH(int, jobs);
    QFETCH(QSize, box);
    QFETCH(QString, format);
    QFETCH(int, quality);
    QFETCH(bool, strip);
    const CommandLineRequest request = parseCommandLine(arguments);
    // An empty error means the request was accepted; any message here would fail the row before
    // the fields are looked at.
    QCOMPARE(request.error, QString());
    QCOMPARE(int(request.mode), int(CommandLineRequest::Mode::Shrink));
    QCOMPARE(request.jobs, jobs);
    QCOMPARE(QSize(request.boxWidth, request.boxHeight), box);
    QCOMPARE(request.format, format);
    QCOMPARE(request.quality, quality);
    QCOMPARE(request.strip, strip);
}

void TestShrinkCommand::refusesBeforeAnythingRuns_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("allowed");
    // The shared start of every "--to" message; each row adds the value it refused, quoted, so the
    // message names what was typed.
    const QString to = "'--to' takes 1/2, 1/3, 1/4 or 1/N with N a whole number from 2 to 199";
    QTest::newRow("to 1/0") << QStringList{"--to", "1/0"} << to + ", not '1/0'";
    QTest::newRow("to 1/N") << QStringList{"--to", "1/N"} << to + ", not '1/N'";
    QTest::newRow("to 1/200") << QStringList{"--to", "1/200"} << to + ", not '1/200'";
    QTest::newRow("to 1/1") << QStringList{"--to", "1/1"} << to + ", not '1/1'";
    QTest::newRow("to 1/-2") << QStringList{"--to", "1/-2"} << to + ", not '1/-2'";
    QTest::newRow("to 1/2.5") << QStringList{"--to", "1/2.5"} << to + ", not '1/2.5'";
    QTest::newRow("to half") << QStringList{"--to", "half"} << to + ", not 'half'";
    // Both "--jobs 0" and "--jobs=-1" must be refused with the same wording, whichever way the
    // value is attached.
    const QString jobs = "'--jobs' takes a whole number from 1 to 1024";
    QTest::newRow("jobs 0") << QStringList{"--jobs", "0"} << jobs + ", not '0'";
    QTest::newRow("jobs -1") << QStringList{"--jobs=-1"} << jobs + ", not '-1'";
    QTest::newRow("jobs many") << QStringList{"--jobs", "many"} << jobs + ", not 'many'";
    const QString fit = "'--fit' takes a box WIDTHxHEIGHT such as 1920x1080, each side from 1 to 100000 pixels";
    QTest::newRow("fit one side") << QStringList{"--fit", "1920"} << fit + ", not '1920'";
    QTest::newRow("fit zero") << QStringList{"--fit", "0x100"} << fit + ", not '0x100'";
    QTest::newRow("fit star") << QStringList{"--fit", "1920*1080"} << fit + ", not '1920*1080'";
    QTest::newRow("fit huge") << QStringList{"--fit", "100001x10"} << fit + ", not '100001x10'";
    QTest::newRow("long edge zero") << QStringList{"--long-edge", "0"}
                                    << "'--long-edge' takes a number of pixels from 1 to 100000, not '0'";
    QTest::newRow("format gif") << QStringList{"--format", "gif"}
                                << "'--format' takes jpg, png, webp or keep, not 'gif'";
    QTest::newRow("quality 0") << QStringList{"--quality", "0"}
                               << "'--quality' takes a whole number from 1 to 100, not '0'";
    QTest::newRow("quality 101") << QStringList{"--quality=101"}
                                 << "'--quality' takes a whole number from 1 to 100, not '101'";
    // Two size options at once are refused by name, and the message also lists the three size
    // options there are.
    QTest::newRow("two sizes") << QStringList{
        "--to", "1/2", "--fit",
        "10x10"} << "'--to' and '--fit' both choose the size: give one of '--to', '--fit' and '--long-edge'";
    QTest::newRow("fit and long edge") << QStringList{"--fit", "10x10", "--long-edge", "10"}
                                       << "'--fit' and '--long-edge' both choose the size";
    // This row gives its own "--output", so the test below adds no output folder of its own.
    QTest::newRow("missing output folder")
        << QStringList{"--output", "/nonexistent/folder"} << "the output folder /nonexistent/folder does not exist";
    const QString shard = "'--shard' takes K/N, the K-th of N shares with K from 1 to N (such as 2/4)";
    QTest::newRow("shard 0/4") << QStringList{"--shard", "0/4"} << shard + ", not '0/4'";
    QTest::newRow("shard 5/4") << QStringList{"--shard", "5/4"} << shard + ", not '5/4'";
    QTest::newRow("shard 1/0") << QStringList{"--shard=1/0"} << shard + ", not '1/0'";
    QTest::newRow("shard x") << QStringList{"--shard", "x"} << shard + ", not 'x'";
    // Only the start of this message is fixed; the reason the system gives follows the colon.
    QTest::newRow("list missing") << QStringList{"--files-from", "/nonexistent/list"}
                                  << "cannot read the list /nonexistent/list: ";
    QTest::newRow("null without a list") << QStringList{"--null"} << "'--null' goes with '--files-from'";
    // A prefix matching several options is refused, and the message lists every option it could
    // mean.
    QTest::newRow("ambiguous prefix") << QStringList{
        "--f", "10x10"} << "option '--f' is ambiguous; possibilities: '--files-from' '--fit' '--flat' '--format'";
}

void TestShrinkCommand::refusesBeforeAnythingRuns()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, allowed);
    QTemporaryDir work;
    // A real picture to shrink, so a refusal can only come from the arguments, not from a missing
    // or broken source.
    QVERIFY(fixtures::writeImage(work.filePath("a.jpg"), {40, 30}));
    QVERIFY(QDir().mkpath(work.filePath("out")));
    QStringList all = arguments;
    // Each row gets a real, empty output folder unless the row is about the output folder itself.
    if (!arguments.contains("--output"))
        all << "--output" << work.filePath("out");
    const Finished run = shrinkCommand(all << work.filePath("a.jpg"));
    // Exit code 2 is the refusal; nothing is printed on standard output and the message is a
    // single line on standard error.
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.out, QString());
    QVERIFY2(run.err.startsWith("vellumdrop: " + allowed), qPrintable(run.err));
    QCOMPARE(run.err.count('\n'), 1);
    // The message also contains neither of these two strings.
    QVERIFY(!run.err.contains("Form1") && !run.err.contains("Please email"));
    // Refused before anything ran: the output folder holds no file or folder, hidden ones
    // included.
    QVERIFY(QDir(work.filePath("out")).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

void TestShrinkCommand::sameFileNamedTwiceIsNoReplacement()
{
    // One source written twice to its own output replaced nothing: both count as shrunk.
    QTemporaryDir work;
    // A 40x30 source, so the expected 20x15 below is its half.
    QVERIFY(fixtures::writeImage(work.filePath("a.jpg"), {40, 30}));
    QVERIFY(QDir().mkpath(work.filePath("out")));
    // Two jobs and the same path twice, so both copies may be made at the same time into the same
    // output.
    const Finished run = shrinkCommand({"--to", "1/2", "--jobs", "2", "--output", work.filePath("out"),
                                        work.filePath("a.jpg"), work.filePath("a.jpg")});
    QCOMPARE(run.exitCode, 0);
    // The second naming is not reported as replacing the first, unlike two different sources that
    // share a name.
    QVERIFY2(!run.out.contains("replaced"), qPrintable(run.out));
    QCOMPARE(fixtures::imageSize(work.filePath("out/a.jpg")), QSize(20, 15));
}

void TestShrinkCommand::sameOutputsWhateverTheJobs()
{
    // The earlier of the two same-named files is the larger, so that were
    // both run at once it would end last and wrongly win.
    QVERIFY(QDir().mkpath(path("tree/one")) && QDir().mkpath(path("tree/two")));
    // Twelve plain photographs of slightly different widths, so each output file has its own
    // bytes.
    QStringList inputs;
    for (int i = 0; i < 12; ++i) {
        inputs << path(QString("tree/one/photo%1.jpg").arg(i));
        QVERIFY(writePicture(inputs.last(), {160 + 8 * i, 120}));
    }
    // The large same.jpg would shrink to 1200x900, the small one to 30x20, so the output's size
    // shows which one won.
    QVERIFY(writePicture(path("tree/one/same.jpg"), {2400, 1800}, Qt::darkRed));
    QVERIFY(writePicture(path("tree/two/same.jpg"), {60, 40}, Qt::darkBlue));
    QVERIFY(writeHalfTransparentPng(path("tree/two/alpha.png"), {50, 30}));
    QFile corrupt(path("tree/two/broken.jpg"));
    QVERIFY(corrupt.open(QIODevice::WriteOnly));
    // Starts with a valid JPEG start and APP0 marker, so the file looks like a JPEG until it is
    // decoded; it must end as "not shrunk".
    corrupt.write(QByteArray("\xFF\xD8\xFF\xE0 not a JPEG after all", 26));
    corrupt.close();
    // The two same.jpg files go in at positions 2 and 9, with the large one earlier; with several
    // jobs it can still be at work when the later one ends.
    inputs.insert(2, path("tree/one/same.jpg"));
    inputs.insert(9, path("tree/two/same.jpg"));
    // Sixteen inputs in all: twelve photographs, two same.jpg, the PNG and the broken file.
    inputs << path("tree/two/alpha.png") << path("tree/two/broken.jpg");

    QMap<QString, QByteArray> firstFiles;
    QStringList firstSummary;
    QStringList firstLines;
    // The same inputs with one job and with three; the single-job run is the reference the other
    // must match.
    for (const int jobs : {1, 3}) {
        const QString out = path(QString("out%1").arg(jobs));
        QVERIFY(QDir().mkpath(out));
        const Finished run =
            shrinkCommand(QStringList{"--to", "1/2", "--jobs", QString::number(jobs), "--output", out} + inputs);
        // Exit code 1: the run completed but some files were not shrunk.
        QCOMPARE(run.exitCode, 1);
        auto [lines, summary] = splitLines(run.out);
        for (QString &line : lines)
            line.replace(out, "OUT");
        // The earlier same.jpg is named twice: shrunk, then replaced by the later one.
        QCOMPARE(lines.size(), inputs.size() + 1);
        QVERIFY(lines.contains("not shrunk: " + path("tree/one/same.jpg") + ": replaced by the later "
                               + path("tree/two/same.jpg") + " of the same name"));
        // Fourteen of sixteen: the replaced same.jpg and the broken file are the two not shrunk.
        QVERIFY2(summary.join('\n').startsWith("Shrunk 14 of 16 files. 2 were not shrunk:"), qPrintable(run.out));
        const QMap<QString, QByteArray> files = filesBelow(out);
        QCOMPARE(files.size(), 14); // two inputs share a name, one is broken; nothing else is left
        // 30x20 is half of the later, 60x40 same.jpg, so the later one's copy is what stays.
        QCOMPARE(fixtures::imageSize(out + "/same.jpg"), QSize(30, 20));
        // The transparent PNG keeps its format and halves from 50x30 to 25x15.
        QCOMPARE(fixtures::imageSize(out + "/alpha.png"), QSize(25, 15));
        if (jobs == 1) {
            firstFiles = files;
            firstSummary = summary;
            firstLines = lines;
        } else {
            QCOMPARE(files.keys(), firstFiles.keys());
            for (auto it = files.cbegin(); it != files.cend(); ++it)
                QVERIFY2(it.value() == firstFiles.value(it.key()), qPrintable(it.key()));
            QCOMPARE(summary, firstSummary);
            QCOMPARE(lines, firstLines);
        }
    }
}

void TestShrinkCommand::showsProgressOnATerminal()
{
    // script(1) runs the program on a pseudo-terminal, which the program needs before it draws the
    // progress line.
    const QString script = QStandardPaths::findExecutable("script");
    if (script.isEmpty())
        QSKIP("needs script(1) to give the program a terminal");
    QVERIFY(QDir().mkpath(path("tty/in")) && QDir().mkpath(path("tty/out")));
    QStringList quoted;
    for (int i = 0; i < 4; ++i) {
        const QString file = path(QString("tty/in/p%1.jpg").arg(i));
        QVERIFY(writePicture(file, {300, 200}));
        // Each path is single-quoted, because the command is one string that script hands to a
        // shell.
        quoted << "'" + file + "'";
    }
    QProcess process;
    process.setProcessEnvironment(headlessEnvironment());
    process.start(
        script,
        {"-qec",
         QString("'%1' --shrink --to 1/2 --jobs 2 --output '%2' %3").arg(kProgram, path("tty/out"), quoted.join(' ')),
         "/dev/null"});
    QVERIFY(process.waitForFinished(60000));
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    // The progress line begins with a carriage return and erase-to-end-of-line, so each update
    // overwrites the last; the first shows 0 of 4 and the file being worked on.
    QVERIFY2(out.contains("\r\033[K0 of 4 (0%), shrinking p0.jpg"), qPrintable(out));
    QVERIFY2(out.contains(" of 4 ("), qPrintable(out));
    QVERIFY2(out.contains("Done."), qPrintable(out));
}

void TestShrinkCommand::fitsTheBox_data()
{
    // Each row gives the expected output size for four sources: 400x300, 300x400, 100x50, and a
    // 400x300 JPEG shown turned a quarter.
    QTest::addColumn<QStringList>("size");
    QTest::addColumn<QSize>("landscape");
    QTest::addColumn<QSize>("portrait");
    QTest::addColumn<QSize>("small");
    QTest::addColumn<QSize>("turned"); // stored 400x300, shown a quarter turned
    // 200x100 box: landscape scales by min(200/400, 100/300), giving 133x100; portrait by
    // min(200/300, 100/400) = 0.25, giving 75x100; the turned one is fitted as shown, 300x400 to
    // 75x100, so it is stored 100x75.
    QTest::newRow("fit 200x100") << QStringList{"--fit", "200x100"} << QSize(133, 100) << QSize(75, 100)
                                 << QSize(100, 50) << QSize(100, 75);
    // Long edge 200: each picture scales so that its longer side is 200; small.jpg already fits
    // and keeps 100x50.
    QTest::newRow("long edge 200") << QStringList{"--long-edge", "200"} << QSize(200, 150) << QSize(150, 200)
                                   << QSize(100, 50) << QSize(200, 150);
    // A box larger than every picture leaves each size as it was; nothing is enlarged.
    QTest::newRow("fit larger than all") << QStringList{"--fit", "1000x1000"} << QSize(400, 300) << QSize(300, 400)
                                         << QSize(100, 50) << QSize(400, 300);
}

void TestShrinkCommand::fitsTheBox()
{
    QFETCH(QStringList, size);
    QFETCH(QSize, landscape);
    QFETCH(QSize, portrait);
    QFETCH(QSize, small);
    QFETCH(QSize, turned);
    QTemporaryDir work;
    QVERIFY(writePicture(work.filePath("landscape.jpg"), {400, 300}));
    QVERIFY(writePicture(work.filePath("portrait.png"), {300, 400}));
    QVERIFY(writePicture(work.filePath("small.jpg"), {100, 50}));
    QImage stored(400, 300, QImage::Format_RGB32);
    stored.fill(Qt::darkCyan);
    // EXIF orientation 6 means the stored 400x300 picture is shown turned a quarter, as 300x400.
    QVERIFY(writeCameraJpeg(work.filePath("turned.jpg"), stored, 6));
    QVERIFY(QDir().mkpath(work.filePath("out")));
    const Finished run = shrinkCommand(size
                                       + QStringList{"--output", work.filePath("out"), work.filePath("landscape.jpg"),
                                                     work.filePath("portrait.png"), work.filePath("small.jpg"),
                                                     work.filePath("turned.jpg")});
    QCOMPARE(run.exitCode, 0);
    // Sizes are read as stored, without applying the orientation, so "turned" is the stored size.
    QCOMPARE(fixtures::imageSize(work.filePath("out/landscape.jpg")), landscape);
    QCOMPARE(fixtures::imageSize(work.filePath("out/portrait.png")), portrait);
    QCOMPARE(fixtures::imageSize(work.filePath("out/small.jpg")), small);
    QCOMPARE(fixtures::imageSize(work.filePath("out/turned.jpg")), turned);
    // Still shown upright: the orientation travels with the smaller copy.
    QImageReader reader(work.filePath("out/turned.jpg"));
    // With auto-transform on, the orientation is applied when reading, so the shown size is the
    // stored size with its sides swapped.
    reader.setAutoTransform(true);
    QCOMPARE(reader.read().size(), turned.transposed());
}

void TestShrinkCommand::changesFormatAndStrips()
{
    QTemporaryDir work;
    QVERIFY(QDir().mkpath(work.filePath("out")));
    // The same picture kinds as fitsTheBox, plus names whose suffix does not give the output's
    // name.
    QVERIFY(writeHalfTransparentPng(work.filePath("alpha.png"), {60, 40}));
    QVERIFY(writePicture(work.filePath("photo.JPEG"), {80, 60}));
    // fixtures::writeImage makes this file; the test expects its copy as a JPEG named
    // IMG_0007.jpg.
    QVERIFY(fixtures::writeImage(work.filePath("IMG_0007.HEIC"), {64, 48}));
    // A photograph with its camera's EXIF (orientation, make, GPS position) and an sRGB profile.
    QImage picture(80, 60, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    picture.setColorSpace(QColorSpace::SRgb);
    QVERIFY(writeCameraJpeg(work.filePath("gps.jpg"), picture, 6));
    const QByteArray camera = contentOf(work.filePath("gps.jpg"));
    // Checks that the fixture holds the three IFD0 tags exifSegment() writes, so the stripped
    // result below is measured against a known start.
    QCOMPARE(exifTags(camera), (QList<int>{0x0112, 0x010F, 0x8825})); // the fixture is what it claims
    QVERIFY(camera.contains("Cam") && QImage(work.filePath("gps.jpg")).colorSpace().isValid());
    QVERIFY(picture.save(work.filePath("scan.tif"), "TIFF"));

    // Every source is halved, turned into JPEG and stripped of metadata in one run.
    const Finished run =
        shrinkCommand({"--to", "1/2", "--format", "jpg", "--strip", "--output", work.filePath("out"),
                       work.filePath("alpha.png"), work.filePath("photo.JPEG"), work.filePath("gps.jpg"),
                       work.filePath("IMG_0007.HEIC"), work.filePath("scan.tif")});
    QCOMPARE(run.exitCode, 0);
    // A PNG with transparency becomes alpha.jpg, and its line says the transparent parts were put
    // on white.
    QVERIFY2(run.out.contains("shrunk: " + work.filePath("alpha.png") + " -> " + work.filePath("out/alpha.jpg")
                              + " (the transparent parts were put on white, as a JPEG has no transparency)"),
             qPrintable(run.out));
    // photo.JPEG keeps its name and upper-case suffix, as it is already a JPEG.
    QVERIFY2(run.out.contains("shrunk: " + work.filePath("photo.JPEG") + " -> " + work.filePath("out/photo.JPEG")),
             qPrintable(run.out));
    QCOMPARE(fixtures::imageFormat(work.filePath("out/alpha.jpg")), QString("jpeg"));
    // The phone's photo becomes a JPEG every mail program shows.
    QCOMPARE(fixtures::imageFormat(work.filePath("out/IMG_0007.jpg")), QString("jpeg"));
    QCOMPARE(fixtures::imageSize(work.filePath("out/IMG_0007.jpg")), QSize(32, 24));
    QCOMPARE(fixtures::imageFormat(work.filePath("out/scan.jpg")), QString("jpeg"));
    QCOMPARE(fixtures::imageSize(work.filePath("out/scan.jpg")), QSize(40, 30));
    const QImage flattened(work.filePath("out/alpha.jpg"));
    QCOMPARE(flattened.size(), QSize(30, 20));
    // Pixel (2, 10) lies in the former transparent left half, so it must be near white; (27, 10)
    // lies in the opaque right half and stays red.
    QVERIFY(qGray(flattened.pixel(2, 10)) > 245); // what showed through is white
    QVERIFY(qRed(flattened.pixel(27, 10)) > 150 && qGreen(flattened.pixel(27, 10)) < 80);

    const QByteArray stripped = contentOf(work.filePath("out/gps.jpg"));
    // Stripping keeps only the orientation tag; the make and the GPS pointer are gone.
    QCOMPARE(exifTags(stripped), QList<int>{0x0112});
    QVERIFY(!stripped.contains("Cam"));
    // The colour profile survives the strip.
    QVERIFY(QImage(work.filePath("out/gps.jpg")).colorSpace().isValid());
    QImageReader reader(work.filePath("out/gps.jpg"));
    reader.setAutoTransform(true);
    // The stored 80x60 became 40x30, shown upright as 30x40 because the kept orientation still
    // applies.
    QCOMPARE(reader.read().size(), QSize(30, 40)); // stored 40x30, shown upright
}

void TestShrinkCommand::stopsCleanly_data()
{
    // Each row gives a signal, whether it is sent twice, and the exit code: 128 plus the signal
    // number, so SIGINT 2 gives 130, SIGTERM 15 gives 143 and SIGHUP 1 gives 129.
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("twice");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("Ctrl-C") << int(SIGINT) << false << 130;
    QTest::newRow("SIGTERM") << int(SIGTERM) << false << 143;
    QTest::newRow("SIGHUP (terminal closed)") << int(SIGHUP) << false << 129;
    QTest::newRow("Ctrl-C twice") << int(SIGINT) << true << 130;
}

void TestShrinkCommand::stopsCleanly()
{
    QFETCH(int, signal);
    QFETCH(bool, twice);
    QFETCH(int, exitCode);
    QTemporaryDir work;
    QVERIFY(QDir().mkpath(work.filePath("out")));
    // A large seed, so each copy takes long enough that the run is still busy when the signal
    // arrives.
    QVERIFY(writePicture(work.filePath("seed.jpg"), {1500, 1000}));
    QStringList inputs;
    for (int i = 0; i < 40; ++i) {
        // Names p00 to p39, padded to two digits.
        inputs << work.filePath(QString("p%1.jpg").arg(i, 2, 10, QChar('0')));
        QVERIFY(QFile::copy(work.filePath("seed.jpg"), inputs.last()));
    }
    QProcess process;
    process.setProgram(kProgram);
    process.setArguments(QStringList{"--shrink", "--to", "1/3", "--jobs", "2", "--output", work.filePath("out")}
                         + inputs);
    process.setProcessEnvironment(headlessEnvironment());
    process.start();
    QVERIFY(process.waitForStarted());
    QByteArray out;
    // Reading until the first "shrunk: " line means at least one file is done and others are
    // waiting when the signal is sent.
    while (!out.contains("shrunk: ") && process.waitForReadyRead(30000))
        out += process.readAllStandardOutput();
    QVERIFY2(out.contains("shrunk: "), out.constData());
    ::kill(pid_t(process.processId()), signal);
    // A second signal right after the first; this row allows the program only one second to end.
    if (twice)
        ::kill(pid_t(process.processId()), signal);
    QVERIFY(process.waitForFinished(twice ? 1000 : 10000));
    out += process.readAllStandardOutput();
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), exitCode);

    // One signal ends with a summary line that must be the last thing printed.
    if (!twice) {
        const QString text = QString::fromUtf8(out);
        static const QRegularExpression summary(
            "Stopped by [^:]+: (\\d+) shrunk, (\\d+) not shrunk, (\\d+) not started\\.\n$");
        const QRegularExpressionMatch match = summary.match(text);
        QVERIFY2(match.hasMatch(), qPrintable(text));
        // The three counts add up to the 40 inputs, and some must not have started, so the signal
        // came mid-run.
        QCOMPARE(match.captured(1).toInt() + match.captured(2).toInt() + match.captured(3).toInt(), 40);
        QVERIFY(match.captured(3).toInt() > 0);
    } else {
        // The converters at work were told to stop; they remove their own files.
        QTest::qWait(2000);
    }
    // Nothing left but finished outputs: no temporary file, no converter, no half-written image.
    const QStringList left = QDir(work.filePath("out")).entryList(QDir::Files | QDir::Hidden);
    // At least one copy ended before the stop, so an empty folder would not pass.
    QVERIFY(!left.isEmpty());
    for (const QString &name : left) {
        // A name starting with "." would be a leftover temporary file.
        QVERIFY2(!name.startsWith('.'), qPrintable(name));
        const QImage image(work.filePath("out/" + name));
        // Every file left must be a whole copy: 1500x1000 at one third is 495x330.
        QCOMPARE(image.size(), QSize(495, 330)); // 1/3 is 33%
    }
    // Nothing named after the program may be left in the system's temporary folder.
    const QStringList converters = QDir(QDir::tempPath()).entryList({"vellumdrop*"}, QDir::AllEntries | QDir::Hidden);
    QVERIFY2(converters.isEmpty(), qPrintable(converters.join(' ')));
}

// A test build's converter dies of the signal VELLUMDROP_TEST_FAULT names; killed outright, it
// leaves its temporary file, which the run removes, and every file is reported.
void TestShrinkCommand::killedConvertersLeaveNothing()
{
    // Three small pictures; in this mode every converter dies, so none of them gets a copy.
    QTemporaryDir work;
    QVERIFY(QDir().mkpath(work.filePath("out")));
    QStringList inputs;
    for (const char *name : {"a.jpg", "b.png", "c.jpg"}) {
        inputs << work.filePath(name);
        QVERIFY(writePicture(inputs.last(), {60, 40}));
    }
    QProcess process;
    process.setProgram(kProgram);
    process.setArguments(QStringList{"--shrink", "--to", "1/2", "--jobs", "2", "--output", work.filePath("out")}
                         + inputs);
    QProcessEnvironment environment = headlessEnvironment();
    // Asks a test build to have each converter die of SIGKILL, as the comment above the test
    // describes.
    environment.insert("VELLUMDROP_TEST_FAULT", "SIGKILL");
    process.setProcessEnvironment(environment);
    process.start();
    QVERIFY(process.waitForFinished(60000));
    // Exit code 1: the run itself ended normally and reported failures.
    QCOMPARE(process.exitCode(), 1);
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const QStringList files = splitLines(out).first;
    // Exactly three per-file lines, one per input, each a "not shrunk" line about the converter.
    QCOMPARE(files.size(), 3);
    for (const QString &line : files)
        QVERIFY2(line.startsWith("not shrunk: ") && line.endsWith("the converter stopped unexpectedly"),
                 qPrintable(line));
    // The output folder is left empty, hidden temporary files included.
    QCOMPARE(QDir(work.filePath("out")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
}

void TestShrinkCommand::severalMachinesRecipe_data()
{
    QTest::addColumn<int>("block");
    QTest::addColumn<QString>("logins");
    QTest::addColumn<QString>("archive");
    // Each row names one of the two command blocks, the text that lists the machines in it, and
    // the archive path in it.
    QTest::newRow("shared folder") << 0 << "1/host1,1/host2,1/:"
                                   << "/srv/archive";
    // The text listing the machines is replaced so that only this machine is used: GNU parallel
    // writes the local machine as ":".
    QTest::newRow("files sent and returned") << 1 << "host1,host2,:"
                                             << "~/archive";
}

/// Runs the README's GNU parallel commands as written, on this machine alone.
void TestShrinkCommand::severalMachinesRecipe()
{
    QFETCH(int, block);
    QFETCH(QString, logins);
    QFETCH(QString, archive);
    if (QStandardPaths::findExecutable("parallel").isEmpty())
        QSKIP("needs GNU parallel (Debian package parallel)");
    // The commands are read from the README at test time, so the test runs them as they are
    // published.
    const QString readme = QString::fromUtf8(contentOf(VELLUMDROP_SOURCE_DIR "/README.md"));
    const qsizetype section = readme.indexOf("## A whole archive on several machines");
    QVERIFY(section >= 0);
    QStringList commands;
    static const QRegularExpression shell("```sh\n(.*?)```", QRegularExpression::DotMatchesEverythingOption);
    // Takes the first two shell blocks after the section heading; a reworded heading or a missing
    // block fails the count below.
    for (auto it = shell.globalMatch(readme, section); it.hasNext() && commands.size() < 2;)
        commands << it.next().captured(1);
    QCOMPARE(commands.size(), 2);
    QString command = commands[block];
    // Both texts must occur as written, so the replacements below cannot silently do nothing.
    QVERIFY(command.contains(logins) && command.contains(archive));
    command.replace(logins, block == 0 ? "1/:" : ":");

    QTemporaryDir work;
    // The archive path is swapped for this test's folder, so the commands work inside it.
    command.replace(archive, work.path());
    // A folder name with a space checks that the commands quote names.
    QVERIFY(QDir().mkpath(work.filePath("photos/trip/day 2")) && QDir().mkpath(work.filePath("photos/home")));
    const QStringList names = {"photos/trip/a.jpg", "photos/trip/day 2/a.jpg", "photos/home/IMG 1.jpg"};
    for (const QString &name : names)
        QVERIFY(writePicture(work.filePath(name), {2100, 700}));
    const QByteArray original = contentOf(work.filePath(names[0]));

    QProcess shellRun;
    QProcessEnvironment environment = headlessEnvironment();
    // The build folder goes first on PATH, so the commands find this build of the program by name.
    environment.insert("PATH", QStringLiteral(VELLUMDROP_BIN_DIR) + ":" + environment.value("PATH"));
    shellRun.setProcessEnvironment(environment);
    // -e stops at the first failing command and pipefail makes a failure inside a pipe count.
    shellRun.start("bash", {"-eo", "pipefail", "-c", command});
    QVERIFY(shellRun.waitForFinished(120000));
    const QString out = QString::fromUtf8(shellRun.readAllStandardOutput() + shellRun.readAllStandardError());
    QVERIFY2(shellRun.exitCode() == 0, qPrintable(command + "\n" + out));
    for (const QString &name : names) {
        // 2100x700 with a long edge of 2048 gives 2048x683, since 700 × 2048 / 2100 ≈ 682.7.
        QCOMPARE(fixtures::imageSize(work.filePath("small/" + name)), QSize(2048, 683));
        QVERIFY(QFile::exists(work.filePath(name))); // the sources stay
    }
    // The first source is still byte for byte as written.
    QCOMPARE(contentOf(work.filePath(names[0])), original);
}

// A proc file system mounted inside a named tree, with processes coming and
// going while the run lists it: the run leaves the mount out, shrinks the
// tree's picture and ends normally.
void TestShrinkCommand::procMountInATreeIsLeftOut()
{
    // Uses the shared folder; the mount lives inside the tree to be shrunk.
    const QString tree = path("withproc");
    const QString mountPoint = tree + "/sub/proc";
    QVERIFY(QDir().mkpath(mountPoint));
    QVERIFY(writePicture(tree + "/sub/photo.jpg", {80, 60}));
    const ChurningProcMount proc(mountPoint);
    // When the proc file system cannot be mounted here, the test is skipped with the reason
    // failure() gives.
    if (!proc.failure().isEmpty())
        QSKIP(qPrintable(proc.failure()));

    const QString out = path("withproc-out");
    QVERIFY(QDir().mkpath(out));
    // The tree is named as a whole, so the run walks into the mounted folder unless it leaves it
    // out.
    const Finished run = shrinkCommand({"--to", "1/2", "--output", out, tree});
    QVERIFY2(run.exitCode == 0, qPrintable(QString::number(run.exitCode) + "\n" + run.out + run.err));
    // The mount point appears in neither output stream, so the run did not even report on it.
    QVERIFY2(!(run.out + run.err).contains(mountPoint), qPrintable(run.out + run.err));
    // The only output is the one picture, at its mirrored path.
    QCOMPARE(filesBelow(out).keys(), QStringList{"sub/photo.jpg"});
    QCOMPARE(fixtures::imageSize(out + "/sub/photo.jpg"), QSize(40, 30));
}

// A file whose name is not valid UTF-8 is shrunk like any other, found in a
// folder or named itself, and its name reaches the terminal escaped.
void TestShrinkCommand::nameNotInUtf8IsShrunk()
{
    const QString folder = path("latin1");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(writePicture(folder + "/plain.jpg", {80, 60}));
    // "café.jpg" in Latin-1.
    const QByteArray odd = QFile::encodeName(folder) + QByteArray("/caf\xe9.jpg");
    // Written through POSIX calls, as Qt cannot spell this name.
    QVERIFY(copyToBytes(folder + "/plain.jpg", odd));
    // Qt cannot remove what it cannot name.
    auto removeOdd = qScopeGuard([&] { ::unlink(odd.constData()); });

    const QString out = path("latin1-out");
    QVERIFY(QDir().mkpath(out));
    // The folder is named, so the odd file is found by walking it.
    const Finished run = shrinkCommand({"--to", "1/2", "--output", out, folder});
    QVERIFY2(run.exitCode == 0, qPrintable(QString::number(run.exitCode) + run.out + run.err));
    // The name reaches standard output with the byte written as the octal escape \351, not as the
    // raw byte.
    QVERIFY2(run.out.contains("shrunk: " + folder + "/caf\\351.jpg -> " + out + "/caf\\351.jpg\n"),
             qPrintable(run.out));
    // The copy's name is the same bytes as the source's, not a repaired or replaced spelling.
    QCOMPARE(namesBelow(out), QByteArrayList({"caf\xe9.jpg", "plain.jpg"}));
    QCOMPARE(fixtures::imageSize(out + "/plain.jpg"), QSize(40, 30));
    // Declared after removeOdd, so this guard runs first when the test ends.
    auto removeCopies = qScopeGuard([&] { ::unlink((QFile::encodeName(out) + "/caf\xe9.jpg").constData()); });

    // Named on the command line as the bytes it is.
    const QString named = path("latin1-named");
    QVERIFY(QDir().mkpath(named));
    QProcess shell;
    shell.setProcessEnvironment(headlessEnvironment());
    // QProcess arguments are QStrings, so the shell builds the raw name with printf's octal
    // escape; $0, $1 and $2 are the program, the output and the folder that follow.
    shell.start("sh",
                {"-c", "exec \"$0\" --shrink --to 1/2 --output \"$1\" \"$2/$(printf 'caf\\351.jpg')\"", kProgram, named,
                 folder});
    QVERIFY(shell.waitForFinished(60000));
    QCOMPARE(shell.exitCode(), 0);
    // Named alone, the file lands at the top of the output with its bytes unchanged.
    QCOMPARE(namesBelow(named), QByteArrayList{"caf\xe9.jpg"});
    ::unlink((QFile::encodeName(named) + "/caf\xe9.jpg").constData());
}

namespace {

// How a tree's output folder is set up for mirrorsNamedFolders.
enum OutputSetup { PlainOutput, LinkedSubfolder };

} // namespace

void TestShrinkCommand::mirrorsNamedFolders_data()
{
    // Each row: pictures to make, what to name on the command line, the output folder, how it is
    // set up, whether --flat is on, the exact listing expected below the output, and the exit
    // code.
    QTest::addColumn<QByteArrayList>("tree"); // pictures made below the work folder
    QTest::addColumn<QStringList>("named"); // below the work folder
    QTest::addColumn<QString>("output"); // below the work folder
    QTest::addColumn<int>("setup");
    QTest::addColumn<bool>("flat");
    QTest::addColumn<QByteArrayList>("expected"); // below the output folder
    QTest::addColumn<int>("exitCode");

    // Cameras reuse names across folders, so IMG_0001.JPG occurs twice; mirrored, both keep their
    // own paths.
    const QByteArrayList camera = {"in/2023/100APPLE/IMG_0001.JPG", "in/2023/100APPLE/IMG_0002.JPG",
                                   "in/2024/100APPLE/IMG_0001.JPG"};
    QTest::newRow("camera names")
        << camera << QStringList{"in"} << "out" << int(PlainOutput) << false
        << QByteArrayList{"2023/", "2023/100APPLE/", "2023/100APPLE/IMG_0001.JPG", "2023/100APPLE/IMG_0002.JPG",
                          "2024/", "2024/100APPLE/", "2024/100APPLE/IMG_0001.JPG"}
        << 0;
    // Flat, the two IMG_0001.JPG clash, so only two files remain and the run exits 1.
    QTest::newRow("camera names, flat") << camera << QStringList{"in"} << "out" << int(PlainOutput) << true
                                        << QByteArrayList{"IMG_0001.JPG", "IMG_0002.JPG"} << 1;

    // Hidden files and files in hidden folders are left out, whether mirrored or flat.
    const QByteArrayList nested = {"in/a/b/c/p.jpg", "in/.hidden/x.jpg", "in/a/.thumbs/t.jpg", "in/a/.h.jpg",
                                   "in/q.jpg"};
    QTest::newRow("nested, hidden left out") << nested << QStringList{"in"} << "out" << int(PlainOutput) << false
                                             << QByteArrayList{"a/", "a/b/", "a/b/c/", "a/b/c/p.jpg", "q.jpg"} << 0;
    QTest::newRow("nested, hidden left out, flat")
        << nested << QStringList{"in"} << "out" << int(PlainOutput) << true << QByteArrayList{"p.jpg", "q.jpg"} << 0;

    const QByteArrayList two = {"in/one/a.jpg", "in/one/b.jpg", "in/two/a.jpg"};
    // Two named folders mirror into the same output root, so both a.jpg clash and the later
    // folder's wins.
    QTest::newRow("two named folders, later wins")
        << two << QStringList{"in/one", "in/two"} << "out" << int(PlainOutput) << false
        << QByteArrayList{"a.jpg", "b.jpg"} << 1;
    QTest::newRow("two named folders, flat") << two << QStringList{"in/one", "in/two"} << "out" << int(PlainOutput)
                                             << true << QByteArrayList{"a.jpg", "b.jpg"} << 1;

    const QByteArrayList fileAndFolder = {"in/x/f.jpg", "in/y/s/g.jpg"};
    // A named file goes to the top of the output, while a named folder's contents keep their paths
    // below it.
    QTest::newRow("a named file goes to the output itself")
        << fileAndFolder << QStringList{"in/x/f.jpg", "in/y"} << "out" << int(PlainOutput) << false
        << QByteArrayList{"f.jpg", "s/", "s/g.jpg"} << 0;
    QTest::newRow("a named file, flat") << fileAndFolder << QStringList{"in/x/f.jpg", "in/y"} << "out"
                                        << int(PlainOutput) << true << QByteArrayList{"f.jpg", "g.jpg"} << 0;

    const QByteArrayList linked = {"in/2024/a.jpg", "in/top.jpg"};
    // out/2024 is a link to a folder elsewhere; mirrored, nothing is written through it, so "2024"
    // is listed as a plain name and the run exits 1.
    QTest::newRow("symlinked output subfolder is not written through")
        << linked << QStringList{"in"} << "out" << int(LinkedSubfolder) << false << QByteArrayList{"2024", "top.jpg"}
        << 1;
    // Flat, nothing needs the linked folder, so a.jpg goes to the top and the run succeeds.
    QTest::newRow("symlinked output subfolder, flat") << linked << QStringList{"in"} << "out" << int(LinkedSubfolder)
                                                      << true << QByteArrayList{"2024", "a.jpg", "top.jpg"} << 0;

    // A newline and bytes that are not UTF-8 in names must be copied to output names byte for
    // byte.
    const QByteArrayList odd = {"in/new\nline.jpg", "in/caf\xe9.jpg", "in/\xff\xfe/z.jpg"};
    QTest::newRow("newline and invalid UTF-8 in names")
        << odd << QStringList{"in"} << "out" << int(PlainOutput) << false
        << QByteArrayList{"caf\xe9.jpg", "new\nline.jpg", "\xff\xfe/", "\xff\xfe/z.jpg"} << 0;
    QTest::newRow("newline and invalid UTF-8 in names, flat")
        << odd << QStringList{"in"} << "out" << int(PlainOutput) << true
        << QByteArrayList{"caf\xe9.jpg", "new\nline.jpg", "z.jpg"} << 0;

    const QByteArrayList one = {"in/a.jpg"};
    // Output and named folder overlapping in any of three ways is refused with exit code 2, with
    // and without --flat.
    for (const bool flat : {false, true}) {
        const char *suffix = flat ? ", flat" : "";
        QTest::addRow("output inside the named folder%s", suffix)
            << one << QStringList{"in"} << "in/small" << int(PlainOutput) << flat << QByteArrayList{} << 2;
        // Here the source itself lies below the output, so the expected listing is the source,
        // untouched.
        QTest::addRow("named folder inside the output%s", suffix)
            << QByteArrayList{"out/in/a.jpg"} << QStringList{"out/in"} << "out" << int(PlainOutput) << flat
            << QByteArrayList{"in/", "in/a.jpg"} << 2;
        // A folder that is its own output is refused; its one picture is all that is there.
        QTest::addRow("named folder is the output%s", suffix)
            << one << QStringList{"in"} << "in" << int(PlainOutput) << flat << QByteArrayList{"a.jpg"} << 2;
    }
}

/// Each tree run with and without --flat: the exact set of output paths, nothing
/// written outside the output folder, and the sources as they were.
void TestShrinkCommand::mirrorsNamedFolders()
{
    QFETCH(QByteArrayList, tree);
    QFETCH(QStringList, named);
    QFETCH(QString, output);
    QFETCH(int, setup);
    QFETCH(bool, flat);
    QFETCH(QByteArrayList, expected);
    QFETCH(int, exitCode);

    QTemporaryDir work;
    // Every path is built from these bytes, as some test names cannot be QStrings.
    const QByteArray root = QFile::encodeName(work.path());
    // QTemporaryDir cannot remove names that are not UTF-8.
    auto removeTree = qScopeGuard([&] {
        ::nftw(
            root.constData(), [](const char *path, const struct stat *, int, FTW *) { return ::remove(path); }, 16,
            FTW_DEPTH | FTW_PHYS);
    });
    QVERIFY(writePicture(work.filePath("seed.jpg"), {40, 30}));
    // Every picture is the same seed, copied by bytes, so names of any kind can be made.
    for (const QByteArray &file : tree)
        QVERIFY(makeParents(root + '/' + file) && copyToBytes(work.filePath("seed.jpg"), root + '/' + file));
    const QString out = work.filePath(output);
    QVERIFY(QDir().mkpath(out));
    if (setup == LinkedSubfolder) {
        QVERIFY(QDir().mkpath(work.filePath("elsewhere")));
        // The linked subfolder is made before the run, where the mirrored "2024" folder would go.
        QVERIFY(QFile::link(work.filePath("elsewhere"), out + "/2024"));
    }
    // The sources' listing before the run, to prove afterwards that nothing below "in" changed.
    const QByteArrayList sourcesBefore = namesBelow(work.filePath("in"));

    QStringList arguments{"--to", "1/2", "--output", out};
    if (flat)
        arguments << "--flat";
    for (const QString &name : named)
        arguments << work.filePath(name);
    const Finished run = shrinkCommand(arguments);
    QVERIFY2(run.exitCode == exitCode, qPrintable(QString::number(run.exitCode) + "\n" + run.out + run.err));
    // The exact listing, folders included, so any extra or missing path fails the row.
    QCOMPARE(namesBelow(out), expected);
    QCOMPARE(namesBelow(work.filePath("in")), sourcesBefore);
    // Nothing may appear in the linked folder's target, and it must exist for the check to mean
    // anything; when it was not made the listing is empty too.
    QCOMPARE(namesBelow(work.filePath("elsewhere")), QByteArrayList{});
    // A refusal writes nothing on standard output and one line on standard error that asks for an
    // output folder outside the named one.
    if (exitCode == 2) {
        QCOMPARE(run.out, QString());
        QCOMPARE(run.err.count('\n'), 1);
        QVERIFY2(run.err.contains("give an output folder outside it"), qPrintable(run.err));
    }
    if (setup == LinkedSubfolder && !flat)
        QVERIFY2(run.out.contains("not shrunk: " + work.filePath("in/2024/a.jpg") + ": the output folder " + out
                                  + "/2024 is a symbolic link; nothing is written through it\n"),
                 qPrintable(run.out));
    // The row with two named folders also reports the replaced a.jpg by both of its paths.
    if (named.size() == 2 && named[1] == "in/two")
        QVERIFY2(run.out.contains("not shrunk: " + work.filePath("in/one/a.jpg") + ": replaced by the later "
                                  + work.filePath("in/two/a.jpg") + " of the same name\n"),
                 qPrintable(run.out));
}

namespace {

bool setTimes(const QString &path, timespec access, timespec modification)
{
    // utimensat takes the access time first and the modification time second.
    const timespec times[2] = {access, modification};
    // Flag 0 means a link is followed and the file it names gets the times.
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

struct stat statOf(const QString &path)
{
    // Zero-initialised, so a path that cannot be read gives all-zero times and the comparison
    // fails instead of reading garbage.
    struct stat st
    {
    };
    ::stat(QFile::encodeName(path).constData(), &st);
    return st;
}

} // namespace

void TestShrinkCommand::updateRedoesOnlyWhatChanged_data()
{
    // Rows with and without --keep-dates; --update must tell a stale copy from a fresh one either
    // way.
    QTest::addColumn<bool>("keepDates");
    QTest::newRow("copies newer than their sources") << false;
    QTest::newRow("copies with their sources' dates") << true;
}

/// After one source is touched and one copy deleted, --update redoes exactly those two.
void TestShrinkCommand::updateRedoesOnlyWhatChanged()
{
    QFETCH(bool, keepDates);
    QTemporaryDir work;
    const QStringList files = {"in/a/1.jpg", "in/a/2.jpg", "in/a/3.jpg", "in/b/4.jpg", "in/b/5.jpg"};
    QVERIFY(QDir().mkpath(work.filePath("in/a")) && QDir().mkpath(work.filePath("in/b")));
    QVERIFY(QDir().mkpath(work.filePath("out")));
    for (const QString &file : files)
        QVERIFY(writePicture(work.filePath(file), {60, 40}));
    QStringList arguments{"--to", "1/2", "--output", work.filePath("out"), work.filePath("in")};
    if (keepDates)
        arguments.prepend("--keep-dates");

    const Finished first = shrinkCommand(arguments);
    QCOMPARE(first.exitCode, 0);
    QCOMPARE(shrunkLines(first.out).size(), 5);
    // The copies of the first run, to compare with what two runs later leave.
    const QMap<QString, QByteArray> copies = filesBelow(work.filePath("out"));

    // A source touched after its copy was made, and a copy gone.
    QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(work.filePath("in/a/2.jpg")).constData(), nullptr, 0) == 0);
    QVERIFY(QFile::remove(work.filePath("out/b/4.jpg")));

    const Finished second = shrinkCommand(QStringList{"--update"} + arguments);
    QVERIFY2(second.exitCode == 0, qPrintable(second.out + second.err));
    // Only the touched source and the one whose copy was deleted are redone.
    QCOMPARE(shrunkLines(second.out),
             QStringList({"shrunk: " + work.filePath("in/a/2.jpg") + " -> " + work.filePath("out/a/2.jpg"),
                          "shrunk: " + work.filePath("in/b/4.jpg") + " -> " + work.filePath("out/b/4.jpg")}));
    // The summary names the three left alone.
    QVERIFY2(second.out.endsWith("Done.\n3 files were up to date and left as they were.\n"), qPrintable(second.out));
    // Redone copies are byte for byte what the first run made, so the output is deterministic.
    QCOMPARE(filesBelow(work.filePath("out")), copies);

    const Finished third = shrinkCommand(QStringList{"--update"} + arguments);
    QCOMPARE(third.exitCode, 0);
    QCOMPARE(shrunkLines(third.out), QStringList());
    // A third run finds all five up to date and shrinks nothing.
    QVERIFY2(third.out.endsWith("5 files were up to date and left as they were.\n"), qPrintable(third.out));
}

/// --update with --flat and two sources of one name: the later one's copy is
/// up to date and stays; the earlier is still reported, never run over it.
void TestShrinkCommand::updateWithFlatKeepsTheLaterOfOneName()
{
    QTemporaryDir work;
    QVERIFY(QDir().mkpath(work.filePath("in/one")) && QDir().mkpath(work.filePath("in/two")));
    QVERIFY(QDir().mkpath(work.filePath("out")));
    // Differently sized sources under one name, so the kept copy shows which source it came from.
    QVERIFY(writePicture(work.filePath("in/one/a.jpg"), {200, 100}, Qt::darkRed));
    QVERIFY(writePicture(work.filePath("in/two/a.jpg"), {60, 40}, Qt::darkBlue));
    const QStringList arguments{"--flat", "--to", "1/2", "--output", work.filePath("out"), work.filePath("in")};
    const QString replaced = "not shrunk: " + work.filePath("in/one/a.jpg") + ": replaced by the later "
        + work.filePath("in/two/a.jpg") + " of the same name\n";

    const Finished first = shrinkCommand(arguments);
    // Exit 1, because the earlier a.jpg is reported as replaced.
    QCOMPARE(first.exitCode, 1);
    QVERIFY2(first.out.contains(replaced), qPrintable(first.out));
    const QByteArray kept = contentOf(work.filePath("out/a.jpg"));
    // 30x20 is half of the later, 60x40 source, so the later one's copy stays.
    QCOMPARE(fixtures::imageSize(work.filePath("out/a.jpg")), QSize(30, 20));

    const Finished again = shrinkCommand(QStringList{"--update"} + arguments);
    QCOMPARE(again.exitCode, 1);
    // The earlier source is reported again under --update, instead of being taken as new and
    // written over the copy.
    QVERIFY2(again.out.contains(replaced), qPrintable(again.out));
    QVERIFY2(again.out.contains("1 file was up to date and left as it was.\n"), qPrintable(again.out));
    QCOMPARE(shrunkLines(again.out), QStringList());
    // The copy is byte for byte the first run's.
    QCOMPARE(contentOf(work.filePath("out/a.jpg")), kept);
}

void TestShrinkCommand::keepsDatesToTheNanosecond()
{
    QTemporaryDir work;
    QVERIFY(QDir().mkpath(work.filePath("in")) && QDir().mkpath(work.filePath("out")));
    const QString source = work.filePath("in/p.jpg");
    QVERIFY(writePicture(source, {60, 40}));
    // Access at 1700000000.123456789 s and modification at 1600000000.987654321 s, with
    // nanoseconds that differ, so any rounding or swapping shows.
    QVERIFY(setTimes(source, {1700000000, 123456789}, {1600000000, 987654321}));
    // As precise as this file system keeps them, and read before the run reads the file.
    const struct stat before = statOf(source);

    const Finished run =
        shrinkCommand({"--keep-dates", "--to", "1/2", "--output", work.filePath("out"), work.filePath("in")});
    QCOMPARE(run.exitCode, 0);
    const struct stat copy = statOf(work.filePath("out/p.jpg"));
    // Both times must match the source's to the nanosecond.
    QCOMPARE(copy.st_mtim.tv_sec, before.st_mtim.tv_sec);
    QCOMPARE(copy.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    QCOMPARE(copy.st_atim.tv_sec, before.st_atim.tv_sec);
    QCOMPARE(copy.st_atim.tv_nsec, before.st_atim.tv_nsec);
    // The source's modification time is what it was; the run did not touch it.
    QCOMPARE(statOf(source).st_mtim.tv_nsec, before.st_mtim.tv_nsec); // the source is not touched

    // Without the option the copy has its own date.
    const Finished plain = shrinkCommand({"--to", "1/2", "--output", work.filePath("out"), work.filePath("in")});
    QCOMPARE(plain.exitCode, 0);
    // Without --keep-dates the copy gets the time it was written, later than the source's
    // 1600000000.
    QVERIFY(statOf(work.filePath("out/p.jpg")).st_mtim.tv_sec > before.st_mtim.tv_sec);
}

/// A run killed half-way (SIGKILL: no clean-up at all) and run again with
/// --update leaves the same copies, byte for byte, as a run never stopped.
void TestShrinkCommand::killedRunIsFinishedByUpdate()
{
    QTemporaryDir work;
    QVERIFY(writePicture(work.filePath("seed.jpg"), {1200, 900}));
    for (int i = 0; i < 30; ++i) {
        // Thirty files spread over d0, d1 and d2, named p00 to p29.
        const QString file = work.filePath(QString("in/d%1/p%2.jpg").arg(i % 3).arg(i, 2, 10, QChar('0')));
        QVERIFY(QDir().mkpath(QFileInfo(file).path()) && QFile::copy(work.filePath("seed.jpg"), file));
    }
    for (const char *folder : {"clean", "killed"})
        QVERIFY(QDir().mkpath(work.filePath(folder)));
    const QStringList common{"--to", "1/3", "--jobs", "2", "--output"};
    // A run left alone gives the reference copies.
    QCOMPARE(shrinkCommand(common + QStringList{work.filePath("clean"), work.filePath("in")}).exitCode, 0);

    QProcess process;
    process.setProgram(kProgram);
    process.setArguments(QStringList{"--shrink"} + common + QStringList{work.filePath("killed"), work.filePath("in")});
    process.setProcessEnvironment(headlessEnvironment());
    process.start();
    QByteArray out;
    // Reading until the first "shrunk: " line means the run is killed with some files done and
    // others not.
    while (!out.contains("shrunk: ") && process.waitForReadyRead(30000))
        out += process.readAllStandardOutput();
    QVERIFY2(out.contains("shrunk: "), out.constData());
    ::kill(pid_t(process.processId()), SIGKILL);
    QVERIFY(process.waitForFinished(10000));
    // Its converters notice that their run is gone once their file is done.
    QTest::qWait(1000);

    const Finished rerun = shrinkCommand(
        {"--update", "--to", "1/3", "--jobs", "2", "--output", work.filePath("killed"), work.filePath("in")});
    QVERIFY2(rerun.exitCode == 0, qPrintable(rerun.out + rerun.err));
    // Some copies from the killed run count as up to date and are not redone.
    QVERIFY2(rerun.out.contains("up to date"), qPrintable(rerun.out));
    auto visible = [](QMap<QString, QByteArray> files) {
        for (auto it = files.begin(); it != files.end();)
            it = QFileInfo(it.key()).fileName().startsWith('.') ? files.erase(it) : std::next(it);
        return files;
    };
    const QMap<QString, QByteArray> clean = filesBelow(work.filePath("clean"));
    QCOMPARE(clean.size(), 30);
    // The visible copies equal the untouched run's, so no copy is half-written or missing.
    QCOMPARE(visible(filesBelow(work.filePath("killed"))), clean);
}

/// --shard K/N over 1 to 4 shares: the shares are disjoint, together they
/// are the whole tree, and they are the same whatever --jobs is.
void TestShrinkCommand::shardsShareTheTreeOnce()
{
    QTemporaryDir work;
    QVERIFY(writePicture(work.filePath("seed.jpg"), {40, 30}));
    QStringList files;
    // Index i gives folder x or y by its parity and name p(i % 6); some pairs repeat, such as 0
    // and 6, both y/p0.jpg.
    for (int i = 0; i < 11; ++i)
        files << QString("in/%1/p%2.jpg").arg(i % 2 ? "x" : "y").arg(i % 6);
    files << "in/x/deep/z.jpg";
    // With the repeats removed, six files remain, plus the deeper one: seven in all.
    files.removeDuplicates();
    for (const QString &file : std::as_const(files)) {
        QVERIFY(QDir().mkpath(QFileInfo(work.filePath(file)).path()));
        QVERIFY(QFile::copy(work.filePath("seed.jpg"), work.filePath(file)));
    }
    QByteArrayList whole;
    for (const QString &file : std::as_const(files))
        whole << file.mid(3).toUtf8();
    std::sort(whole.begin(), whole.end());

    QMap<QString, QByteArrayList> byJobsOne;
    for (const int jobs : {1, 2}) {
        // Every split from one to four shares: one run per share, each with its own output folder.
        for (int shares = 1; shares <= 4; ++shares) {
            QByteArrayList together;
            for (int share = 1; share <= shares; ++share) {
                const QString key = QString("%1/%2").arg(share).arg(shares);
                const QString out = work.filePath(QString("out-%1-%2-%3").arg(jobs).arg(share).arg(shares));
                QVERIFY(QDir().mkpath(out));
                const Finished run = shrinkCommand({"--to", "1/2", "--jobs", QString::number(jobs), "--shard", key,
                                                    "--output", out, work.filePath("in")});
                QVERIFY2(run.exitCode == 0, qPrintable(key + "\n" + run.out + run.err));
                const QByteArrayList mine = filesOnly(namesBelow(out));
                for (const QByteArray &name : mine)
                    QVERIFY2(!together.contains(name), qPrintable(key + " " + name));
                together += mine;
                if (jobs == 1)
                    byJobsOne.insert(key, mine);
                else
                    QCOMPARE(mine, byJobsOne.value(key));
            }
            std::sort(together.begin(), together.end());
            // Together the shares of a split are the whole tree.
            QCOMPARE(together, whole);
        }
    }
}

void TestShrinkCommand::takesNamesFromAList_data()
{
    // The same list as lines in a file and as NUL-separated names on standard input.
    QTest::addColumn<bool>("nullSeparated");
    QTest::newRow("one name a line, from a file") << false;
    QTest::newRow("NUL-separated, on standard input") << true;
}

/// --files-from: relative names mirrored as written, a folder in the list
/// mirrored at its own path, absolute and climbing names by file name alone,
/// a missing name reported.
void TestShrinkCommand::takesNamesFromAList()
{
    QFETCH(bool, nullSeparated);
    QTemporaryDir work;
    // One name holds a newline, so it can only be listed with NUL separators.
    const QStringList pictures = {"PICS/a.jpg", "PICS/sub/b.jpg", "PICS/new\nline.jpg", "other/d.jpg", "other/e.jpg"};
    for (const QString &file : pictures) {
        QVERIFY(QDir().mkpath(QFileInfo(work.filePath(file)).path()));
        QVERIFY(writePicture(work.filePath(file), {40, 30}));
    }
    QVERIFY(QDir().mkpath(work.filePath("out")));
    // Names: a relative file, a relative folder starting "./", an absolute path, a path climbing
    // out of the folder and back in, and a name that does not exist.
    QStringList names = {"PICS/a.jpg", "./PICS/sub", work.filePath("other/d.jpg"),
                         "../" + QFileInfo(work.path()).fileName() + "/other/e.jpg", "missing.jpg"};
    if (nullSeparated)
        names << "PICS/new\nline.jpg";
    // Joined with the row's separator; the text file also gets a final newline.
    const QByteArray list = names.join(nullSeparated ? QChar('\0') : QChar('\n')).toUtf8();
    QStringList arguments{"--to", "1/2", "--output", "out"};
    if (nullSeparated) {
        arguments << "--files-from"
                  << "-"
                  << "--null";
    } else {
        QFile file(work.filePath("list.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(list + '\n') > 0);
        arguments << "--files-from"
                  << "list.txt";
    }
    // Run in the work folder, so relative list entries and the relative output "out" resolve
    // there; only NUL mode passes the list on standard input.
    const Finished run = shrinkCommand(arguments, work.path(), nullSeparated ? list : QByteArray());
    // Exit 1, because of the missing name.
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.out.contains("not shrunk: " + work.filePath("missing.jpg") + ": No such file or folder\n"),
             qPrintable(run.out));
    // "./PICS/sub" is mirrored as PICS/sub; the absolute and climbing names give their file names
    // alone at the top.
    QByteArrayList expected = {"PICS/", "PICS/a.jpg", "PICS/sub/", "PICS/sub/b.jpg", "d.jpg", "e.jpg"};
    if (nullSeparated)
        expected.insert(2, "PICS/new\nline.jpg");
    QCOMPARE(namesBelow(work.filePath("out")), expected);
}

void TestShrinkCommand::quietPrintsOnlyProblems()
{
    QTemporaryDir work;
    QVERIFY(QDir().mkpath(work.filePath("in")) && QDir().mkpath(work.filePath("out")));
    QVERIFY(writePicture(work.filePath("in/a.jpg"), {40, 30}));
    QFile broken(work.filePath("in/broken.jpg"));
    // Not an image at all, so its conversion fails.
    QVERIFY(broken.open(QIODevice::WriteOnly) && broken.write("not a picture") > 0);
    broken.close();
    const Finished run =
        shrinkCommand({"--quiet", "--to", "1/2", "--output", work.filePath("out"), work.filePath("in")});
    QCOMPARE(run.exitCode, 1);
    const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
    // Only three lines: the broken file's line, the summary's first line, and one more; the good
    // file's "shrunk" line is not printed.
    QVERIFY2(lines.size() == 3 && lines[0].startsWith("not shrunk: " + work.filePath("in/broken.jpg") + ": ")
                 && lines[1] == "Shrunk 1 of 2 files. 1 was not shrunk:",
             qPrintable(run.out));
    // The good file is still shrunk; quiet mode only prints less.
    QVERIFY(QFile::exists(work.filePath("out/a.jpg")));
}

void TestShrinkCommand::terminalTextEscapesControls_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    // An escape sequence that would set the terminal's title: ESC is shown as \033 and BEL as \a.
    QTest::newRow("title sequence") << QString("\x1b]0;pwned\x07.jpg") << QString("\\033]0;pwned\\a.jpg");
    QTest::newRow("clear screen") << QString("\x1b[2Jx.png") << QString("\\033[2Jx.png");
    QTest::newRow("bell") << QString("a\ab") << QString("a\\ab");
    QTest::newRow("carriage return") << QString("fake\rreal") << QString("fake\\rreal");
    QTest::newRow("tab") << QString("a\tb") << QString("a\\tb");
    QTest::newRow("delete") << QString("a\x7f") << QString("a\\177");
    // U+009B is C2 9B in UTF-8, shown as two octal escapes, \302\233.
    QTest::newRow("C1 control sequence introducer") << QString(QChar(0x9b)) + "2J" << QString("\\302\\2332J");
    // A backslash in a name is doubled, so the name "a\033" cannot be mistaken for an escaped ESC.
    QTest::newRow("backslash kept apart from escapes") << QString("a\\033") << QString("a\\\\033");
    // Printable text outside ASCII passes as it is.
    QTest::newRow("plain UTF-8") << QString("Straße/日本 ü é.jpg") << QString("Straße/日本 ü é.jpg");
}

void TestShrinkCommand::terminalTextEscapesControls()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    // terminalText() is tested in-process, without running the program.
    QCOMPARE(terminalText(text), shown);
}

void TestShrinkCommand::escapeSequenceNameReachesTheTerminalEscaped()
{
    QTemporaryDir work;
    // A real file whose name carries the title sequence from the table above.
    const QString name = QString("\x1b]0;pwned\x07.jpg");
    QVERIFY(writePicture(work.filePath(name), {400, 300}));
    QVERIFY(QDir().mkpath(work.filePath("out")));
    const Finished run =
        shrinkCommand(QStringList{"--long-edge", "200", "--output", work.filePath("out"), work.filePath(name)});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(QFile::exists(work.filePath("out/" + name)));
    // The program's own output uses the same escaped spelling the table expects.
    QVERIFY2(run.out.contains("\\033]0;pwned\\a.jpg"), qPrintable(run.out));
    for (const QString &stream : {run.out, run.err}) {
        // Neither stream holds a raw ESC or BEL anywhere.
        QVERIFY(!stream.contains(QChar(0x1b)));
        QVERIFY(!stream.contains(QChar(0x07)));
    }
}

void TestShrinkCommand::outputOnAFullOrReadOnlyDisk_data()
{
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("full disk") << false;
    QTest::newRow("read-only disk") << true;
}

/// Copies that cannot be written: each file is reported, nothing half-written
/// is left, and the copies an earlier run made are kept as they were.
void TestShrinkCommand::outputOnAFullOrReadOnlyDisk()
{
    QFETCH(bool, readOnly);
    // Mounting a file system needs root, so this test only runs as root.
    VELLUMDROP_REQUIRE_ROOT();
    QTemporaryDir work;
    const QString out = work.filePath("out");
    QVERIFY(QDir().mkpath(out));
    const QByteArray mountPoint = QFile::encodeName(out);
    // A 512 KiB tmpfs on the output folder, small enough to fill quickly.
    if (::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=512k,mode=0755") != 0)
        QSKIP("cannot mount a tmpfs here");
    // A lazy unmount, so the mount goes even if something still has a file open in it.
    auto unmount = qScopeGuard([&] { ::umount2(mountPoint.constData(), MNT_DETACH); });
    QStringList sources;
    for (int i = 0; i < 6; ++i) {
        // Six sources, three in "d" and three in "e".
        sources << work.filePath(QString("in/%1/p%2.jpg").arg(i < 3 ? "d" : "e").arg(i));
        QVERIFY(QDir().mkpath(QFileInfo(sources.last()).path()) && writePicture(sources.last(), {90, 60}));
    }
    const QStringList arguments{"--to", "1/2", "--output", out, work.filePath("in")};
    // The first run has room and makes six copies, which must survive the failing run.
    QCOMPARE(shrinkCommand(arguments).exitCode, 0);
    const QMap<QString, QByteArray> earlier = filesBelow(out);
    QCOMPARE(earlier.size(), 6);
    // A file in a folder the copies do not have yet.
    sources << work.filePath("in/f/new.jpg");
    QVERIFY(QDir().mkpath(work.filePath("in/f")) && writePicture(sources.last(), {90, 60}));

    QByteArrayList before;
    if (readOnly) {
        // Remounted read-only: nothing at all can be written, not even a folder.
        QVERIFY(::mount(nullptr, mountPoint.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0);
    } else {
        QFile filler(out + "/filler");
        QVERIFY(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        // Writes 4 KiB blocks until a write or flush fails, that is until the file system is full.
        while (filler.write(block) == block.size() && filler.flush()) { }
        filler.close();
        // A folder takes no data block on a tmpfs: the new one can still be made.
        before << "f/";
    }
    // The listing the failing run must leave, folders included.
    before += namesBelow(out);
    std::sort(before.begin(), before.end());

    const Finished run = shrinkCommand(arguments);
    QCOMPARE(run.exitCode, 1);
    for (const QString &source : std::as_const(sources))
        QVERIFY2(run.out.contains("not shrunk: " + source + ": "), qPrintable(source + "\n" + run.out));
    // Nothing succeeded: zero of seven.
    QVERIFY2(run.out.contains("Shrunk 0 of 7 files. 7 were not shrunk:"), qPrintable(run.out));
    QCOMPARE(namesBelow(out), before);
    QMap<QString, QByteArray> after = filesBelow(out);
    after.remove("filler");
    // With the filler set aside, the earlier copies are byte for byte what they were.
    QCOMPARE(after, earlier);
}

void TestShrinkCommand::progressLineShowsRateAndTimeLeft_data()
{
    // Each row: files done, files in all, milliseconds elapsed, files being worked on, and the
    // expected line.
    QTest::addColumn<int>("finished");
    QTest::addColumn<int>("total");
    QTest::addColumn<qint64>("elapsed");
    QTest::addColumn<QStringList>("running");
    QTest::addColumn<QString>("line");
    // At the start there is no rate; the working file is shown by its name alone.
    QTest::newRow("start") << 0 << 20000 << qint64(0) << QStringList{"/p/a.jpg"} << "0 of 20000 (0%), shrinking a.jpg";
    // After 900 ms there is no rate or time left yet, just the count and percentage.
    QTest::newRow("too early for a rate") << 3 << 10 << qint64(900) << QStringList{} << "3 of 10 (30%)";
    // 1234 files in 30.098 s is 41 files/s; the 18766 left take about 458 s, shown as "about 8
    // min"; 1234 / 20000 is 6%.
    QTest::newRow("minutes left") << 1234 << 20000 << qint64(30098) << QStringList{}
                                  << "1234 of 20000 (6%), 41 files/s, about 8 min left";
    // 5 files in 2 s is 2.5 files/s; the five left take 2 s; two working files are listed by name.
    QTest::newRow("seconds left, slow files") << 5 << 10 << qint64(2000) << QStringList{"/p/b.png", "/p/c.png"}
                                              << "5 of 10 (50%), 2.5 files/s, about 2 s left, shrinking b.png, c.png";
    // 10 files in 10 s is 1.0 files/s; the 99990 left take 27.775 h, shown as 27 h 47 min; 0.01%
    // is shown as 0%.
    QTest::newRow("hours left") << 10 << 100000 << qint64(10000) << QStringList{}
                                << "10 of 100000 (0%), 1.0 files/s, about 27 h 47 min left";
    // When all are done, the line shows the rate but no time left.
    QTest::newRow("done") << 10 << 10 << qint64(5000) << QStringList{} << "10 of 10 (100%), 2.0 files/s";
    // The line is cut to 79 characters: the 24-character start, 52 letters of the name, and "...".
    QTest::newRow("cut to one line") << 1 << 2 << qint64(0) << QStringList{QString(100, 'n') + ".jpg"}
                                     << "1 of 2 (50%), shrinking " + QString(52, 'n') + "...";
}

void TestShrinkCommand::progressLineShowsRateAndTimeLeft()
{
    QFETCH(int, finished);
    QFETCH(int, total);
    QFETCH(qint64, elapsed);
    QFETCH(QStringList, running);
    QFETCH(QString, line);
    // progressLine() is tested in-process, without running the program.
    QCOMPARE(progressLine(finished, total, elapsed, running), line);
}

VELLUMDROP_TEST_MAIN(TestShrinkCommand)
#include "tst_shrinkcommand.moc"
