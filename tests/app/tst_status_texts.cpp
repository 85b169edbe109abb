// Every text the status line can show fits into it at the form's font, so the operator always
// reads the whole message.
#include <QFontMetrics>
#include <QtTest>

#include "app/Test_Tool.h"
#include "provision/key_text.h"
#include "test_window.h"

class StatusTextsTest : public QObject {
    Q_OBJECT

private slots:
    void shouldFitEveryStatusIntoTheStatusLine_data()
    {
        QTest::addColumn<QString>("text");
        for (const char* text :
             {"Waiting", "Com port not connect !", "Waiting system response",
              "Waiting Google certificate process complete",
              "System not ready! Please check and try again!", "Successful", "Fail!",
              "Connection lost! Check the device, try again.", "Device unplugged! Connect again."})
            QTest::newRow(text) << QString(text);
        for (int p = 0; p <= int(key_text::Problem::LineTooLong); ++p) {
            const QString text = key_text::problemText(key_text::Problem(p));
            QTest::newRow(qPrintable(text)) << text;
        }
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
};

QTEST_MAIN(StatusTextsTest)
#include "tst_status_texts.moc"
