// SPDX-License-Identifier: GPL-3.0-or-later
// Folder-scan benchmark: "Add All File(s) In Folder" and a folder drop on a
// tree of 10,000 files in 1,000 folders, next to `find` on the same tree.
// It also measures how long the window's event loop went unserved during a
// scan (the longest gap between ticks of a 5 ms timer), and checks that every
// file was listed exactly once although each top folder holds a link back up.
//
// Usage: bench_folderscan [RUNS]     (default 5; figures are medians)

#include "app/windowpointer.h"
#include "common/errorreport.h"
#include "common/prompts.h"
#include "common/settingsstore.h"
#include "folders/folderscan.h"
#include "imagelist/addfolder.h"
#include "imagelist/filedrop.h"
#include "imagelist/imagelist.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

constexpr int kTopFolders = 10;
constexpr int kMiddlePerTop = 9;
constexpr int kLeavesPerMiddle = 10;
constexpr int kFilesPerFolder = 10;

// 10 + 90 + 900 = 1,000 folders below the root, 10 files in each.
int makeTree(const QString &root)
{
    int files = 0;
    auto fill = [&](const QString &folder) {
        QDir().mkpath(folder);
        for (int i = 0; i < kFilesPerFolder; ++i) {
            QFile file(folder + QStringLiteral("/img_%1.jpg").arg(i, 2, 10, QLatin1Char('0')));
            if (file.open(QIODevice::WriteOnly))
                file.write("not really a picture");
            ++files;
        }
    };
    for (int t = 0; t < kTopFolders; ++t) {
        const QString top = root + QStringLiteral("/top%1").arg(t);
        fill(top);
        // A link back to the root: a scan that followed it would never end.
        ::symlink("..", QFile::encodeName(top + QStringLiteral("/back-to-root")).constData());
        for (int m = 0; m < kMiddlePerTop; ++m) {
            const QString middle = top + QStringLiteral("/mid%1").arg(m);
            fill(middle);
            for (int l = 0; l < kLeavesPerMiddle; ++l)
                fill(middle + QStringLiteral("/leaf%1").arg(l));
        }
    }
    return files;
}

/// Answers the extension prompt and the folder picker; says nothing else.
class BenchPrompts : public Prompts
{
public:
    explicit BenchPrompts(QString folder) : m_folder(std::move(folder)) { }
    Answer message(const QString &, const QString &text, Icon, Buttons) override
    {
        std::fprintf(stderr, "unexpected message: %s\n", qPrintable(text));
        return Answer::Ok;
    }
    void messageWithDetails(const QString &, const QString &text, const QString &, Icon) override
    {
        std::fprintf(stderr, "unexpected message: %s\n", qPrintable(text));
    }
    QString inputText(const QString &, const QString &, const QString &) override { return QStringLiteral("jpg"); }
    QString openFiles(const OpenFilesRequest &) override { return QString(); }
    QString browseForFolder(const QString &, const QString &) override { return m_folder; }
    void openFolder(const QString &) override { }

private:
    QString m_folder;
};

struct Run
{
    double ms = 0;
    double longestGapMs = 0;
    int listed = 0;
    bool eachOnce = false;
};

// Times one command while a 5 ms timer measures how long events waited.
Run timed(const std::function<void(ImageList &)> &command)
{
    ImageList list;
    list.SetUpListColumn();
    // The list as the window shows it, so that every added row is also laid out.
    QTreeView view;
    view.setModel(list.model());
    view.setUniformRowHeights(true);
    view.setRootIsDecorated(false);
    view.resize(520, 170);
    view.show();
    QElapsedTimer sinceTick;
    double longestGap = 0;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, sinceTick.nsecsElapsed() / 1e6);
        sinceTick.restart();
    });
    ticker.start();
    QElapsedTimer clock;
    clock.start();
    sinceTick.start();
    command(list);
    Run run;
    run.ms = clock.nsecsElapsed() / 1e6;
    // The stretch after the last tick counts as a wait too.
    run.longestGapMs = std::max(longestGap, sinceTick.nsecsElapsed() / 1e6);
    const QStringList texts = list.texts();
    run.listed = int(texts.size());
    run.eachOnce = QSet<QString>(texts.begin(), texts.end()).size() == texts.size();
    return run;
}

Run timedFind(const QString &root)
{
    QElapsedTimer clock;
    clock.start();
    QProcess find;
    find.start(QStringLiteral("find"),
               {root, QStringLiteral("-type"), QStringLiteral("f"), QStringLiteral("-iname"), QStringLiteral("*.jpg")});
    find.waitForFinished(-1);
    Run run;
    run.ms = clock.nsecsElapsed() / 1e6;
    run.listed = int(find.readAllStandardOutput().count('\n'));
    run.eachOnce = true;
    return run;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void report(const char *name, const std::vector<Run> &runs, int expected, bool gaps)
{
    std::vector<double> ms;
    std::vector<double> gap;
    bool allListed = true;
    for (const Run &run : runs) {
        ms.push_back(run.ms);
        gap.push_back(run.longestGapMs);
        allListed = allListed && run.listed == expected && run.eachOnce;
    }
    std::printf("%-34s %9.1f ms", name, median(ms));
    if (gaps)
        std::printf("   longest wait for events %6.1f ms", median(gap));
    else
        std::printf("   %41s", "");
    std::printf("   %s\n", allListed ? "every file once" : "WRONG FILE COUNT");
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir scratch;
    // The command remembers its extension and folder: keep that out of the user's settings.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(scratch.path() + QStringLiteral("/config")));
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;

    const QString root = scratch.path() + QStringLiteral("/tree");
    const int files = makeTree(root);
    std::printf("tree: %d files in %d folders under %s; median of %d runs after one warm-up\n\n", files,
                kTopFolders * (1 + kMiddlePerTop * (1 + kLeavesPerMiddle)), qPrintable(root), runs);

    BenchPrompts prompts(root);
    SettingsStore settings;
    WindowPointer pointer;
    const QString title = QStringLiteral("Vellumdrop");
    AddAllInFolder addAll;
    StepTrap trap = reportingTrap(prompts, QStringLiteral("bench"));
    auto addAllRun = [&](ImageList &list) { addAll.run({list, pointer, prompts, settings, title}, trap); };
    auto dropRun = [&](ImageList &list) { addDroppedPaths(list, {root}, prompts); };
    int foldersFound = 0;
    auto scanRun = [&](ImageList &) {
        FolderList folders{root + QLatin1Char('/')};
        GetSubDirectories2016(folders, true, prompts);
        foldersFound = int(folders.size());
    };

    std::vector<Run> addAllRuns, dropRuns, scanRuns, findRuns;
    timed(addAllRun);
    timed(dropRun);
    timedFind(root);
    for (int i = 0; i < runs; ++i) {
        addAllRuns.push_back(timed(addAllRun));
        dropRuns.push_back(timed(dropRun));
        Run scan = timed(scanRun);
        // The scan lists folders, not files: count the root and the 1,000 below it.
        scan.listed = foldersFound == 1001 ? files : -1;
        scanRuns.push_back(scan);
        findRuns.push_back(timedFind(root));
    }
    report("Add All File(s) In Folder (jpg)", addAllRuns, files, true);
    report("drop of the folder", dropRuns, files, true);
    report("folder scan alone (1,001 folders)", scanRuns, files, true);
    report("find -type f -iname '*.jpg'", findRuns, files, false);
    return 0;
}
