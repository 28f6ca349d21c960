// SPDX-License-Identifier: GPL-3.0-or-later
// The window on a Wayland desktop, with a headless weston as the compositor.
#include "app/commandline.h"
#include "fixtureimages.h"
#include "formfixture.h"
#include "testenv.h"

#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QWindow>

namespace {

/// Why the tests cannot run here, or empty when they can.
QString missingPiece()
{
    if (QStandardPaths::findExecutable(QStringLiteral("weston")).isEmpty())
        return QStringLiteral("weston is not installed (Debian package weston): Wayland smoke test skipped");
    const QString plugin =
        QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms/libqwayland-generic.so");
    if (!QFileInfo::exists(plugin))
        return QStringLiteral(
            "Qt's Wayland platform plugin is not installed (Debian package qt6-wayland): "
            "Wayland smoke test skipped");
    return QString();
}

/// A compositor without a screen, on its own socket in a private runtime folder.
class HeadlessWeston
{
public:
    ~HeadlessWeston()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000))
                m_process.kill();
        }
    }

    /// Starts weston and points this process's environment at it; false with `error` set when it did not come up.
    bool start(QString &error)
    {
        const QString runtime = testRoot() + QStringLiteral("/runtime");
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QString socket = QStringLiteral("vellumdrop-test-%1").arg(QCoreApplication::applicationPid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("DISPLAY"));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("weston"),
                        {QStringLiteral("--backend=headless-backend.so"), QStringLiteral("--socket=") + socket,
                         QStringLiteral("--idle-time=0")});
        const QString socketPath = runtime + QLatin1Char('/') + socket;
        for (int waited = 0; waited < 20000 && !QFileInfo::exists(socketPath); waited += 50) {
            if (m_process.waitForFinished(50)) {
                error = QStringLiteral("weston ended at start: ") + QString::fromLocal8Bit(m_process.readAll());
                return false;
            }
        }
        if (!QFileInfo::exists(socketPath)) {
            error = QStringLiteral("weston made no socket within 20 s");
            return false;
        }
        qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
        qputenv("WAYLAND_DISPLAY", socket.toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "wayland");
        qunsetenv("DISPLAY");
        return true;
    }

private:
    QProcess m_process;
};

QString g_skipReason;

} // namespace

class TestWayland : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void windowListsNamedFileAndEnds();
    void programStartsWithOneWindow_data();
    void programStartsWithOneWindow();
};

void TestWayland::init()
{
    if (!g_skipReason.isEmpty())
        QSKIP(qPrintable(g_skipReason));
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("wayland"));
}

// The start-up path of main(): load, show, list the command line's files; then the close button.
void TestWayland::windowListsNamedFileAndEnds()
{
    QTemporaryDir work;
    const QString photo = work.filePath("photo.jpg");
    QVERIFY(fixtures::writeImage(photo, {64, 48}));

    FormFixture fx;
    Form1 &form = fx.start();
    QCOMPARE(addCommandLinePaths(form.imageList(), {photo}, fx.prompts), QStringList());
    QTRY_VERIFY_WITH_TIMEOUT(form.windowHandle() && form.windowHandle()->isExposed(), 20000);
    QCOMPARE(form.imageList().texts(), QStringList{photo});
    QVERIFY2(fx.prompts.messages().isEmpty(), qPrintable(fx.prompts.messages().join('\n')));

    // No screen position of the pointer here: the scroll band counts rows from where the window asked to stand.
    const int top = form.pointerScreenRow(QPoint(5, 0));
    QCOMPARE(form.pointerScreenRow(QPoint(5, 40)), top + 40);
    const QRect screen = form.screen()->availableGeometry();
    QVERIFY2(top > screen.top() && top < screen.bottom(), qPrintable(QString::number(top)));

    QVERIFY(form.close());
    QCOMPARE(fx.endProgramCalls, 1);
}

void TestWayland::programStartsWithOneWindow_data()
{
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<int>("windows");
    QTest::newRow("file listed") << true << 1;
    // The message naming the missing file is a window of its own.
    QTest::newRow("missing file reported") << false << 2;
}

// The real program on the compositor, counted by the toplevel windows it asks for.
void TestWayland::programStartsWithOneWindow()
{
    QFETCH(bool, fileExists);
    QFETCH(int, windows);
    QTemporaryDir work;
    const QString photo = work.filePath("photo.png");
    if (fileExists)
        QVERIFY(fixtures::writeImage(photo, {64, 48}));

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("WAYLAND_DEBUG"), QStringLiteral("client"));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(VELLUMDROP_BIN_DIR "/vellumdrop"), {photo});
    QVERIFY(program.waitForStarted());
    QByteArray log;
    auto toplevels = [&] {
        log += program.readAllStandardError();
        return int(log.count(".get_toplevel("));
    };
    auto configured = [&] {
        toplevels();
        return log.contains("xdg_toplevel@") && log.contains(".configure(");
    };
    QTRY_VERIFY_WITH_TIMEOUT(configured() || program.state() == QProcess::NotRunning, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(toplevels(), windows, 10000);
    QTest::qWait(500);
    QCOMPARE(toplevels(), windows);
    QVERIFY2(program.state() == QProcess::Running, log.right(2000).constData());

    // The window has no way to be closed from outside on a headless compositor: it is ended.
    program.terminate();
    QVERIFY(program.waitForFinished(10000));
}

int main(int argc, char *argv[])
{
    isolateTestEnvironment();
    g_skipReason = missingPiece();
    HeadlessWeston weston;
    if (g_skipReason.isEmpty()) {
        QString error;
        if (!weston.start(error)) {
            qCritical("%s", qPrintable(error));
            return 1;
        }
    }
    QApplication app(argc, argv);
    TestWayland tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_wayland.moc"
