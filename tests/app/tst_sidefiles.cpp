// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/pointerfiles.h"
#include "formfixture.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

// Reads the whole file as bytes; a file that cannot be opened for reading gives an empty array
// instead of stopping the test here.
QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The skin in the source tree that exampleSkinReachesTheControls copies into the program folder;
// its bytes are also the style sheet the form must end up with.
const QString kExampleSkin = QStringLiteral(VELLUMDROP_SOURCE_DIR "/resources/skins/harbour.qss");

} // namespace

class TestSideFiles : public QObject
{
    Q_OBJECT
private slots:
    // QtTest calls init before every test function, so each test starts with cleared settings and
    // none sees what an earlier one saved.
    void init() { clearSettings(); }
    void pointerFilesBesideTheProgram_data();
    void pointerFilesBesideTheProgram();
    void skinRecoloursTheWindow();
    void exampleSkinReachesTheControls();
    void folderNamedLikeTheSkinIsNoSkin();
    void unparsableSkinIsReported_data();
    void unparsableSkinIsReported();
};

// Each row pairs a pointer file name with the hot spot the loaded cursor must report.
void TestSideFiles::pointerFilesBesideTheProgram_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QPoint>("hotSpot");
    QTest::newRow("hand") << "HAND-M.CUR" << QPoint(5, 0);
    // An icon has no hot spot of its own; it points with its middle.
    QTest::newRow("drag") << "drag.ico" << QPoint(16, 16);
}

// First checks that the build placed a byte-for-byte copy of the pointer file beside the program,
// then that loadPointerFile turns that copy into a 32 by 32 bitmap cursor with an alpha channel;
// for drag.ico the expected (16, 16) is the middle of those 32 by 32 pixels.
void TestSideFiles::pointerFilesBesideTheProgram()
{
    QFETCH(QString, name);
    QFETCH(QPoint, hotSpot);
    const QString built = QStringLiteral(VELLUMDROP_BIN_DIR "/") + name;
    QCOMPARE(contentsOf(built), contentsOf(QStringLiteral(VELLUMDROP_SOURCE_DIR "/resources/pointers/") + name));
    const QCursor cursor = loadPointerFile(built);
    QCOMPARE(cursor.shape(), Qt::BitmapCursor);
    QCOMPARE(cursor.pixmap().size(), QSize(32, 32));
    QVERIFY(cursor.pixmap().toImage().hasAlphaChannel());
    QCOMPARE(cursor.hotSpot(), hotSpot);
}

void TestSideFiles::skinRecoloursTheWindow()
{
    QTemporaryDir programFolder;
    // The skin must sit at x/o.cjs under the folder handed to the fixture, so the subfolder x is
    // made first.
    QVERIFY(QDir(programFolder.path()).mkdir("x"));
    const QByteArray skin = "QLineEdit { border: 1px solid gray; }\n";
    QFile file(programFolder.filePath("x/o.cjs"));
    // Checks that every byte was written, and the file is closed before the form starts so the
    // whole skin is on disk when it is read.
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(skin) == skin.size());
    file.close();

    FormFixture fx(programFolder.path());
    Form1 &form = fx.start();
    QVERIFY(fx.prompts.shown.isEmpty());
    // The style sheet must equal the file byte for byte, so nothing may be trimmed or added when
    // it is loaded.
    QCOMPARE(form.styleSheet().toUtf8(), skin);
    // Expected window colour: the application palette's Button colour, whereas with no skin
    // (folderNamedLikeTheSkinIsNoSkin) the window stays white.
    const QColor buttonFace = QGuiApplication::palette().color(QPalette::Button);
    QCOMPARE(form.palette().color(QPalette::Window), buttonFace);
    for (QWidget *painted : std::initializer_list<QWidget *>{form.frame1(), form.frame3(), form.option(1),
                                                             form.option(2), form.option(3), form.option(4)})
        QCOMPARE(painted->palette().color(QPalette::Window), buttonFace);
}

void TestSideFiles::exampleSkinReachesTheControls()
{
    QTemporaryDir programFolder;
    QVERIFY(QDir(programFolder.path()).mkdir("x"));
    QVERIFY(QFile::copy(kExampleSkin, programFolder.filePath("x/o.cjs")));
    // Any warning whose text matches "stylesheet" or "style sheet" in any case fails the test, so
    // Qt complaining about a rule in the example skin counts as a failure.
    QTest::failOnWarning(QRegularExpression("style ?sheet", QRegularExpression::CaseInsensitiveOption));

    FormFixture fx(programFolder.path());
    Form1 &form = fx.start();
    QVERIFY(fx.prompts.shown.isEmpty());
    QCOMPARE(form.styleSheet().toUtf8(), contentsOf(kExampleSkin));
    // The start button wears the skin's own colours.
    QCOMPARE(form.pushButton(2)->palette().color(QPalette::ButtonText), QColor("#ffffff"));
}

void TestSideFiles::folderNamedLikeTheSkinIsNoSkin()
{
    QTemporaryDir programFolder;
    // mkpath makes both x and x/o.cjs as folders, so a folder stands where the skin file would be.
    QVERIFY(QDir(programFolder.path()).mkpath("x/o.cjs"));
    FormFixture fx(programFolder.path());
    Form1 &form = fx.start();
    QVERIFY(fx.prompts.shown.isEmpty());
    QVERIFY(form.styleSheet().isEmpty());
    QCOMPARE(form.palette().color(QPalette::Window), QColor(Qt::white));
}

// Three kinds of bad content: an unclosed rule, braces in the wrong order, and bytes that are not
// style sheet text at all.
void TestSideFiles::unparsableSkinIsReported_data()
{
    QTest::addColumn<QByteArray>("skin");
    QTest::newRow("unclosed rule") << QByteArray("QLineEdit { border: 1px solid gray;\n");
    QTest::newRow("stray brace") << QByteArray("QLineEdit } color: red; {\n");
    QTest::newRow("not a style sheet") << QByteArray("\x89PNG\r\n\x1a\n{{{");
}

void TestSideFiles::unparsableSkinIsReported()
{
    QFETCH(QByteArray, skin);
    QTemporaryDir programFolder;
    QVERIFY(QDir(programFolder.path()).mkdir("x"));
    const QString path = programFolder.filePath("x/o.cjs");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(skin) == skin.size());
    file.close();

    FormFixture fx(programFolder.path());
    Form1 &form = fx.start();
    const QStringList texts = fx.prompts.messages();
    // Exactly one message: the bad skin is reported once and nothing else during start-up fails.
    QCOMPARE(texts.size(), 1);
    QVERIFY2(texts.first().startsWith(QString("The skin %1 is not a valid style sheet\r\nin ").arg(path)),
             qPrintable(texts.first()));
    QVERIFY(texts.first().contains(".Form1.Form_Load at line 100\r\r"));
    QCOMPARE(fx.prompts.shown.first().caption, QString("Application Error"));
    // The rest of the start-up still ran.
    QCOMPARE(form.windowTitle(), QString("Vellumdrop Software"));
}

VELLUMDROP_TEST_MAIN(TestSideFiles)
#include "tst_sidefiles.moc"
