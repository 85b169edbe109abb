/*
 * Checks how serial ports become texts and combo box entries, from the bracket parser up to a
 * whole test window. The ports come from the environment variable TOVARO_SERIAL_PORTS, so the
 * order inside a test matters: set the variable, then build the window or click the scan button,
 * then read the combo box. Data rows feed the pure functions, while the window tests press real
 * buttons and read the widgets back. A regular expression serves as a second, independent answer
 * to what the first bracketed part of a text is. The last test also opens pseudo-terminals to show
 * that a rescan leaves an open link alone.
 */
#include <QRegularExpression>
#include <QtTest>

#include <memory>
#include <optional>

#include "app/Test_Tool.h"
#include "link/port_listing.h"
#include "optional_printing.h"
#include "pty_pair.h"
#include "test_window.h"

// addColumn and QFETCH carry values through QVariant, which needs the optional registered as a
// metatype before it is used in a column.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Reads the visible texts from top to bottom, so one comparison covers the number of entries,
// their order and their twins.
QStringList entries(const PC_software& w)
{
    QStringList texts;
    for (int i = 0; i < w.comboBox->count(); ++i)
        texts << w.comboBox->itemText(i);
    return texts;
}

// What the port list has always shown: the first match of this expression.
std::optional<QString> byExpression(const QString& text)
{
    // The lazy ".*?" stops at the first ")" after the first "(": "a (b (c) d)" gives "b (c".
    // Without DotMatchesEverythingOption the dot would refuse a line feed, and "x (a\nb) y" would
    // have no match. Being static, the pattern is compiled once.
    static const QRegularExpression bracketed(QStringLiteral("[(](.*?)[)]"),
                                              QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = bracketed.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    // For "()" this is an empty string inside a filled optional, which differs from the nullopt of
    // a text without a match.
    return match.captured(1);
}

}  // namespace

class PortListingTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void shouldTakeFirstBracketedPart_data();
    void shouldTakeFirstBracketedPart();
    void shouldAgreeWithBracketExpression_data();
    void shouldAgreeWithBracketExpression();
    void shouldListPortNameAsFirstBracketedPart_data();
    void shouldListPortNameAsFirstBracketedPart();
    void shouldListConfiguredPathsInOrder();
    void shouldListOnlyAbsolutePathsOfTheSimulatedPorts_data();
    void shouldListOnlyAbsolutePathsOfTheSimulatedPorts();
    void shouldOpenUnderTheListedNameThePathItCameFrom_data();
    void shouldOpenUnderTheListedNameThePathItCameFrom();
    void shouldKeepOrderAndEqualEntriesOnScan();
    void shouldSelectFirstEntryAfterEachScan();
    void shouldShowEachPortsListingTextAsItsToolTip();
    void shouldEmptyListWhenPortsGoAway();
    void shouldKeepPortOpenOnRescan();
};

// QtTest calls this before each test function and each data row, so a list set by one test can't
// leak into the next. An empty value means no ports, which also keeps a window built without
// further setup away from the machine's own.
void PortListingTest::init()
{
    qputenv("TOVARO_SERIAL_PORTS", "");
}

void PortListingTest::shouldTakeFirstBracketedPart_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<QString>>("expected");

    using Opt = std::optional<QString>;
    QTest::newRow("usb serial") << "USB Serial (ttyUSB0)" << Opt("ttyUSB0");
    QTest::newRow("two parts") << "Port (ttyS0) on hub (usb1)" << Opt("ttyS0");
    // Brackets are not balanced: the part runs from the first "(" to the nearest ")" after it, so
    // the inner "(" belongs to the result.
    QTest::newRow("nested") << "a (b (c) d)" << Opt("b (c");
    QTest::newRow("empty part") << "()" << Opt("");
    // An empty first part still wins. Skipping it in favour of "ttyS1" would differ from the
    // expression.
    QTest::newRow("empty part then name") << "x () (ttyS1)" << Opt("");
    QTest::newRow("line break inside") << "x (a\nb) y" << Opt("a\nb");
    QTest::newRow("carriage return inside") << "(a\r\nb)" << Opt("a\r\nb");
    // A ")" ahead of the first "(" is passed over, so the search for the closing bracket has to
    // start behind the opening one.
    QTest::newRow("close before open") << ") (x)" << Opt("x");
    QTest::newRow("no brackets") << "no brackets" << Opt();
    QTest::newRow("only open") << "only ( open" << Opt();
    QTest::newRow("only close") << "only ) close" << Opt();
    QTest::newRow("reversed pair") << ")(" << Opt();
    QTest::newRow("empty text") << "" << Opt();
    QTest::newRow("open at the end") << "name (" << Opt();
    QTest::newRow("two opens") << "((x))" << Opt("(x");
    QTest::newRow("blanks kept") << "d ( ttyACM0 )" << Opt(" ttyACM0 ");
    QTest::newRow("non-ascii") << QString::fromUtf8("Gerät (ttyÜSB0) ü") << Opt("ttyÜSB0");
    // These brackets are other Unicode characters than the ASCII pair, so the text counts as
    // having none.
    QTest::newRow("full-width brackets are no brackets")
        << QString::fromUtf8("端口（COM3）") << Opt();
    QTest::newRow("path") << "Simulated device (/dev/pts/7)" << Opt("/dev/pts/7");
}

void PortListingTest::shouldTakeFirstBracketedPart()
{
    QFETCH(QString, text);
    QFETCH(std::optional<QString>, expected);
    QCOMPARE(firstBracketedPart(text), expected);
}

void PortListingTest::shouldAgreeWithBracketExpression_data()
{
    // Calling the other data function creates the columns and its rows here too. The rows below
    // rely on those columns and have to follow the call.
    shouldTakeFirstBracketedPart_data();
    QTest::newRow("many parts") << "(a)(b)(c)" << std::optional<QString>("a");
    QTest::newRow("open close open") << "(()" << std::optional<QString>("(");
    // The character takes two UTF-16 units in a QString. Both have to come back, since half a pair
    // would compare unequal.
    QTest::newRow("surrogate pair") << QString::fromUtf8("(\U0001F600)")
                                    << std::optional<QString>(QString::fromUtf8("\U0001F600"));
}

void PortListingTest::shouldAgreeWithBracketExpression()
{
    QFETCH(QString, text);
    QFETCH(std::optional<QString>, expected);
    // The table is held against the expression first. A wrong expectation therefore fails here,
    // and a wrong parser on the next line.
    QCOMPARE(byExpression(text), expected);
    QCOMPARE(firstBracketedPart(text), byExpression(text));
}

void PortListingTest::shouldListPortNameAsFirstBracketedPart_data()
{
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("portName");

    QTest::newRow("plain") << "USB Serial"
                           << "ttyUSB0";
    QTest::newRow("empty description") << ""
                                       << "ttyS0";
    // The description's brackets come before the port name in the text. Copied as they are, they
    // would make "Silicon Labs" the first bracketed part.
    QTest::newRow("bracketed description") << "CP2102 (Silicon Labs)"
                                           << "ttyUSB1";
    // A lone "(" in the description would begin the part too early and pull the rest of the
    // description into the name.
    QTest::newRow("open only") << "Bridge (rev"
                               << "ttyACM0";
    QTest::newRow("close only") << "rev) x"
                                << "ttyACM1";
    QTest::newRow("reversed") << ")("
                              << "ttyS3";
    QTest::newRow("empty bracket") << "()"
                                   << "ttyS4";
    QTest::newRow("line break") << "two\nlines (a"
                                << "ttyS5";
    QTest::newRow("path") << "Simulated device"
                          << "/dev/pts/3";
    QTest::newRow("non-ascii") << QString::fromUtf8("Gerät (ü)") << "ttyUSB2";
}

void PortListingTest::shouldListPortNameAsFirstBracketedPart()
{
    QFETCH(QString, description);
    QFETCH(QString, portName);
    // Builds the text and parses it back by both methods. Whatever brackets the description holds,
    // the port name has to return unchanged.
    const QString text = listingText(description, portName);
    QCOMPARE(firstBracketedPart(text), std::optional<QString>(portName));
    QCOMPARE(byExpression(text), std::optional<QString>(portName));
}

void PortListingTest::shouldListConfiguredPathsInOrder()
{
    // Four fields between the colons, the third of them empty: three entries are expected.
    qputenv("TOVARO_SERIAL_PORTS", "/a:/b::/c");
    const QStringList texts = portListingTexts();
    QCOMPARE(texts.size(), 3);
    QCOMPARE(firstBracketedPart(texts[0]), std::optional<QString>("/a"));
    QCOMPARE(firstBracketedPart(texts[1]), std::optional<QString>("/b"));
    QCOMPARE(firstBracketedPart(texts[2]), std::optional<QString>("/c"));
    // With the variable set, the general listing equals the simulated one for the same string, so
    // rows that test the simulated function also speak for this path.
    QCOMPARE(texts, simulatedPortListingTexts(QStringLiteral("/a:/b::/c")));

    // Set but empty: no port at all, never the machine's.
    qputenv("TOVARO_SERIAL_PORTS", "");
    QVERIFY(portListingTexts().isEmpty());
}

// The machine's own listing is never asked for here: Qt's enumeration may open the machine's
// serial ports to probe them. Only the simulated listing is tested, through its own seam.
void PortListingTest::shouldListOnlyAbsolutePathsOfTheSimulatedPorts_data()
{
    QTest::addColumn<QString>("paths");
    QTest::addColumn<QStringList>("names");  // as the port list shows them, in order

    QTest::newRow("nothing") << "" << QStringList();
    QTest::newRow("only separators") << ":::" << QStringList();
    QTest::newRow("one path") << "/dev/pts/3" << QStringList{"/dev/pts/3"};
    QTest::newRow("order kept, empty entries skipped") << ":/z::/a:" << QStringList{"/z", "/a"};
    QTest::newRow("twins kept") << "/a:/a" << QStringList{"/a", "/a"};
    // A name without a leading slash is dropped, although a link by itself accepts such a name as
    // a device under /dev.
    QTest::newRow("bare port name") << "ttyS0" << QStringList();
    QTest::newRow("bare name after a relative one") << "x:ttyS0" << QStringList();
    // Of five entries the two with a leading slash remain. "pts/4" and "./tty" are relative as
    // well, and dropping them leaves the order of the others intact.
    QTest::newRow("relative entries among paths")
        << "/dev/pts/3:ttyS0:pts/4:./tty:/tmp/p" << QStringList{"/dev/pts/3", "/tmp/p"};
    QTest::newRow("home shorthand is no path") << "~/tty" << QStringList();
    // Brackets in a path would end the bracketed part early, so ")" becomes %29 and "(" becomes
    // %28. The percent sign itself becomes %25, which keeps the escaping reversible.
    QTest::newRow("brackets and percent signs are written out")
        << "/tmp/a)b:/tmp/(c%" << QStringList{"/tmp/a%29b", "/tmp/%28c%25"};
    QTest::newRow("blank entry") << " :/a" << QStringList{"/a"};
}

void PortListingTest::shouldListOnlyAbsolutePathsOfTheSimulatedPorts()
{
    QFETCH(QString, paths);
    QFETCH(QStringList, names);

    QStringList shown;
    for (const QString& text : simulatedPortListingTexts(paths)) {
        const auto name = firstBracketedPart(text);
        // The optional is tested before it is dereferenced below. A failure prints the listing
        // text that had no bracketed part.
        QVERIFY2(name, qPrintable(text));
        shown << *name;
    }
    QCOMPARE(shown, names);
}

void PortListingTest::shouldOpenUnderTheListedNameThePathItCameFrom_data()
{
    QTest::addColumn<QString>("path");
    // The last two paths already look escaped. "/tmp/%29" has to turn into "/tmp/%2529"; left as
    // it is, it would be decoded to "/tmp/)" and another path would be opened.
    for (const char* path :
         {"/dev/pts/3", "/tmp/a)b", "/tmp/(x)", "/tmp/100%", "/tmp/%29", "/tmp/%2529"})
        QTest::newRow(path) << QString(path);
}

void PortListingTest::shouldOpenUnderTheListedNameThePathItCameFrom()
{
    QFETCH(QString, path);
    const QString name = portNameForPath(path);
    // Free of brackets, the name can stand inside the listing's own pair without moving its end.
    QVERIFY(!name.contains('(') && !name.contains(')'));
    QCOMPARE(pathForPortName(name), path);
}

void PortListingTest::shouldKeepOrderAndEqualEntriesOnScan()
{
    // The variable is still empty from init(), so the window starts without entries.
    auto w = makeTestWindow();
    QCOMPARE(w->comboBox->count(), 0);

    qputenv("TOVARO_SERIAL_PORTS", "/tmp/p2:/tmp/p1:/tmp/p2:/tmp/p3");
    QTest::mouseClick(w->pushButton, Qt::LeftButton);
    QCOMPARE(entries(*w), (QStringList{"/tmp/p2", "/tmp/p1", "/tmp/p2", "/tmp/p3"}));

    // Four entries shrink to two, which shows that a scan replaces the list and doesn't append to
    // it. The equal paths stay two entries.
    qputenv("TOVARO_SERIAL_PORTS", "/tmp/q:/tmp/q");
    QTest::mouseClick(w->pushButton, Qt::LeftButton);
    QCOMPARE(entries(*w), (QStringList{"/tmp/q", "/tmp/q"}));
}

void PortListingTest::shouldSelectFirstEntryAfterEachScan()
{
    // Set ahead of the window, because the window fills its list while it is being made: the check
    // below finds a selection without a click.
    qputenv("TOVARO_SERIAL_PORTS", "/tmp/p1:/tmp/p2:/tmp/p3");
    auto w = makeTestWindow();
    QCOMPARE(w->comboBox->currentIndex(), 0);

    for (int chosen : {1, 2}) {
        // Moves the selection away from the first entry. Otherwise the check after the click would
        // hold even if the scan left the index alone.
        w->comboBox->setCurrentIndex(chosen);
        QCOMPARE(w->comboBox->currentIndex(), chosen);
        QTest::mouseClick(w->pushButton, Qt::LeftButton);
        QCOMPARE(w->comboBox->count(), 3);
        QCOMPARE(w->comboBox->currentIndex(), 0);
        QCOMPARE(w->comboBox->currentText(), QStringLiteral("/tmp/p1"));
    }

    // The first entry is current even when the list starts with the former selection's twin.
    w->comboBox->setCurrentIndex(2);
    // "/tmp/p3" was selected and returns at index 1. A scan that restored the selection by its
    // text would end there and not at 0.
    qputenv("TOVARO_SERIAL_PORTS", "/tmp/p4:/tmp/p3");
    QTest::mouseClick(w->pushButton, Qt::LeftButton);
    QCOMPARE(w->comboBox->currentIndex(), 0);
    QCOMPARE(w->comboBox->currentText(), QStringLiteral("/tmp/p4"));
}

void PortListingTest::shouldShowEachPortsListingTextAsItsToolTip()
{
    qputenv("TOVARO_SERIAL_PORTS", "/tmp/p2:/tmp/p1");
    auto w = makeTestWindow();
    // Asked for under the same variable the window was built with, so both lists describe the same
    // ports and can be compared by index.
    const QStringList texts = portListingTexts();
    QCOMPARE(w->comboBox->count(), texts.size());
    for (int i = 0; i < texts.size(); ++i) {
        // The tooltip holds the full listing text, while the entry itself shows just the bracketed
        // name taken from it.
        QCOMPARE(w->comboBox->itemData(i, Qt::ToolTipRole).toString(), texts[i]);
        QCOMPARE(w->comboBox->itemText(i), *firstBracketedPart(texts[i]));
    }
    // Each rescan names the entries it made.
    qputenv("TOVARO_SERIAL_PORTS", "/tmp/p3");
    QTest::mouseClick(w->pushButton, Qt::LeftButton);
    QCOMPARE(w->comboBox->itemData(0, Qt::ToolTipRole).toString(),
             QStringLiteral("Simulated device (/tmp/p3)"));
}

void PortListingTest::shouldEmptyListWhenPortsGoAway()
{
    qputenv("TOVARO_SERIAL_PORTS", "/tmp/p1:/tmp/p2");
    auto w = makeTestWindow();
    QCOMPARE(w->comboBox->count(), 2);
    qputenv("TOVARO_SERIAL_PORTS", "");
    QTest::mouseClick(w->pushButton, Qt::LeftButton);
    QCOMPARE(w->comboBox->count(), 0);
    // QComboBox reports -1 when nothing is current, as in an empty list.
    QCOMPARE(w->comboBox->currentIndex(), -1);
}

void PortListingTest::shouldKeepPortOpenOnRescan()
{
    PtyPair first;
    PtyPair second;
    QVERIFY(first.isValid() && second.isValid());
    // Both paths go into one colon-separated value. The first becomes entry 0, the one selected
    // when the connect button is pressed below.
    qputenv("TOVARO_SERIAL_PORTS", (first.path() + ':' + second.path()).toLocal8Bit());
    auto w = makeTestWindow();

    QTest::mouseClick(w->pushButton_2, Qt::LeftButton);
    QVERIFY(w->ser.isOpen());
    QCOMPARE(w->pushButton_2->text(), QStringLiteral("Disconnect"));
    StopToken stop;
    // Taken before the rescan and kept across it. If the rescan closed and reopened the port, this
    // connection would fail and its token would be raised, even though the link looked open again.
    auto connection = w->ser.connection(stop);
    QVERIFY(connection);

    QTest::mouseClick(w->pushButton, Qt::LeftButton);
    QVERIFY(w->ser.isOpen());
    QCOMPARE(w->pushButton_2->text(), QStringLiteral("Disconnect"));
    QCOMPARE(entries(*w), (QStringList{first.path(), second.path()}));
    // Still the same open of the first port: what the device sends arrives.
    QVERIFY(!connection->hungUp());
    QVERIFY(!stop.raised());
    // Sixteen is an upper bound: the read hands back the four bytes that are there.
    first.send("ping");
    QCOMPARE(connection->read(16), std::optional<QByteArray>("ping"));

    // With the other port selected, the next press still only closes the link.
    w->comboBox->setCurrentIndex(1);
    // This press finds the link open, so it disconnects. The newly selected second port is neither
    // opened nor reported in a dialog.
    QTest::mouseClick(w->pushButton_2, Qt::LeftButton);
    QVERIFY(!w->ser.isOpen());
    QCOMPARE(stop.reason(), StopToken::Reason::ConnectionClosed);
    QCOMPARE(w->pushButton_2->text(), QStringLiteral("Connect"));
    QVERIFY(!QApplication::activeModalWidget());
    // Opening both ports anew shows that the first was released and the second isn't held. The
    // local link closes at the end of each pass.
    for (const QString& path : {first.path(), second.path()}) {
        SerialLink other;
        other.setPortName(path);
        QVERIFY2(other.open(), qPrintable(path));
    }
}

// The tests create widgets, so the main function from this macro has to set up a QApplication. The
// moc output is included below because the class is declared in a source file.
QTEST_MAIN(PortListingTest)
#include "tst_port_listing.moc"
