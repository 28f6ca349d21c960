// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/errorreport.h"
#include "common/runtimeerror.h"
#include "common/steptrap.h"
#include "scriptedprompts.h"
#include "testenv.h"

class TestErrorReport : public QObject
{
    Q_OBJECT
private slots:
    void reportText();
    void reportBox();
    void resumeRule();
};

void TestErrorReport::reportText()
{
    QCOMPARE(errorReportText("Type mismatch", "Quenfold2021/08/31.Form1.Form_Load", 132),
             QString("Type mismatch\r\nin Quenfold2021/08/31.Form1.Form_Load at line 132\r\r"
                     "Please email screenshot of this message to support@vellumdrop.org"));
    // A description that already ends in a full stop or a line break is left as it is.
    QVERIFY(errorReportText("Oops.\n", "P", 5).startsWith("Oops.\n\r\nin P at line 5\r\r"));
}

void TestErrorReport::reportBox()
{
    ScriptedPrompts prompts;
    showErrorReport(prompts, RuntimeError(RuntimeError::PathNotFound), "Quenfold2021/08/31.Form1.PushButton2_Click",
                    130);
    QCOMPARE(prompts.shown.size(), 1);
    QCOMPARE(prompts.shown[0].caption, QString("Application Error"));
    QCOMPARE(prompts.shown[0].icon, Prompts::Icon::Warning);
    QCOMPARE(prompts.shown[0].buttons, Prompts::Buttons::Ok);
    QVERIFY(prompts.shown[0].text.startsWith(
        "Path not found\r\nin Quenfold2021/08/31.Form1.PushButton2_Click at line 130\r\r"));
}

void TestErrorReport::resumeRule()
{
    ScriptedPrompts prompts;
    StepTrap trap = reportingTrap(prompts, "Quenfold2021/08/31.Form1.Form_Load");
    QStringList ran;
    int value = 1;

    trap.step(100, [&] { ran << "100"; });
    // A failing step keeps the value it should have set and the next step runs.
    trap.step(102, [&] {
        throw RuntimeError(RuntimeError::Overflow);
        value = 2;
    });
    trap.step(104, [&] { ran << "104"; });
    // A failing test resumes with the branch it guards.
    if (trap.test(106, [&]() -> bool { throw RuntimeError(RuntimeError::TypeMismatch); }))
        ran << "guarded";
    // A failure inside a routine called from a step carries the step's label.
    auto routine = [] { throw RuntimeError(RuntimeError::FileNotFound); };
    trap.step(108, [&] { routine(); });

    QCOMPARE(ran, QStringList({"100", "104", "guarded"}));
    QCOMPARE(value, 1);
    const QStringList texts = prompts.messages();
    QCOMPARE(texts.size(), 3);
    QVERIFY(texts[0].startsWith("Overflow\r\nin Quenfold2021/08/31.Form1.Form_Load at line 102\r\r"));
    QVERIFY(texts[1].startsWith("Type mismatch\r\nin Quenfold2021/08/31.Form1.Form_Load at line 106\r\r"));
    QVERIFY(texts[2].startsWith("File not found\r\nin Quenfold2021/08/31.Form1.Form_Load at line 108\r\r"));
}

VELLUMDROP_TEST_MAIN(TestErrorReport)
#include "tst_errorreport.moc"
