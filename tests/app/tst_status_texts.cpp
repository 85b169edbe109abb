// Every text the status line can show fits into it at the form's font, so the operator always
// reads the whole message.
#include <QFontMetrics>
#include <QtTest>

#include <algorithm>
#include <cstring>

#include "app/Test_Tool.h"
#include "provision/run_texts.h"
#include "test_window.h"

class StatusTextsTest : public QObject {
    Q_OBJECT

private slots:
    void shouldFitEveryStatusIntoTheStatusLine_data()
    {
        QTest::addColumn<QString>("text");
        for (const char* text : run_text::kStatusTexts)
            QTest::newRow(text) << QString::fromLatin1(text);
    }

    void shouldFitEveryStatusIntoTheStatusLine()
    {
        QFETCH(QString, text);
        const auto window = makeTestWindow();
        QLabel& status = *window->label_2;
        QVERIFY(!text.isEmpty());
        const int room = status.contentsRect().width();
        const int needed = QFontMetrics(status.font()).horizontalAdvance(text);
        QVERIFY2(needed <= room,
                 qPrintable(QStringLiteral("%1 px of %2 px").arg(needed).arg(room)));
    }

    // A refusal's text that is missing from the list would escape the fit check above.
    void shouldListTheTextOfEveryRefusal()
    {
        const auto& all = run_text::kStatusTexts;
        for (int p = 0; p <= int(key_text::kLastProblem); ++p) {
            const char* text = run_text::problemText(key_text::Problem(p));
            QVERIFY2(
                std::any_of(all.begin(), all.end(),
                            [&](const char* listed) { return std::strcmp(listed, text) == 0; }),
                text);
        }
    }

    void shouldStartWithTheFormsIdleText()
    {
        const auto window = makeTestWindow();
        QCOMPARE(window->label_2->text(), QString::fromLatin1(run_text::kIdle));
    }
};

QTEST_MAIN(StatusTextsTest)
#include "tst_status_texts.moc"
