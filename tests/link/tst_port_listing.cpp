#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

#include "link/port_listing.h"
#include "link/port_source.h"
#include "optional_printing.h"

// addColumn and QFETCH carry values through QVariant, which needs the optional registered as a
// metatype before it is used in a column.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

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
    void shouldListOnlyTheConfiguredPathsThatAreThere();
    void shouldListOnlyAbsolutePathsOfTheSimulatedPorts_data();
    void shouldListOnlyAbsolutePathsOfTheSimulatedPorts();
    void shouldOpenUnderTheListedNameThePathItCameFrom_data();
    void shouldOpenUnderTheListedNameThePathItCameFrom();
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
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const char* name : {"a", "b", "c"})
        QVERIFY(QFile(dir.filePath(name)).open(QIODevice::WriteOnly));
    const QString paths = dir.filePath("a") + ':' + dir.filePath("b") + "::" + dir.filePath("c");
    qputenv("TOVARO_SERIAL_PORTS", QFile::encodeName(paths));
    const QStringList texts = PortSource().scan();
    QCOMPARE(texts.size(), 3);
    QCOMPARE(firstBracketedPart(texts[0]), std::optional<QString>(dir.filePath("a")));
    QCOMPARE(firstBracketedPart(texts[1]), std::optional<QString>(dir.filePath("b")));
    QCOMPARE(firstBracketedPart(texts[2]), std::optional<QString>(dir.filePath("c")));
    QCOMPARE(texts, simulatedPortListingTexts(paths));

    // Set but empty: no port at all, never the machine's.
    qputenv("TOVARO_SERIAL_PORTS", "");
    QVERIFY(PortSource().scan().isEmpty());
}

// As an unplugged adapter leaves the machine's listing, a path that is not there is left out,
// and so is a link whose device went; the others keep their order.
void PortListingTest::shouldListOnlyTheConfiguredPathsThatAreThere()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString present = dir.filePath("ttyUSB1");
    const QString dangling = dir.filePath("ttyUSB0");
    QVERIFY(QFile(present).open(QIODevice::WriteOnly));
    QVERIFY(QFile::link(dir.filePath("gone"), dangling));
    qputenv("TOVARO_SERIAL_PORTS",
            QFile::encodeName(dangling + ':' + dir.filePath("never") + ':' + present));
    PortSource ports;
    QCOMPARE(ports.scan(), QStringList{listingText("Simulated device", present)});

    QVERIFY(QFile(dir.filePath("gone")).open(QIODevice::WriteOnly));
    const QStringList texts = ports.scan();
    QCOMPARE(texts.size(), 2);
    QCOMPARE(firstBracketedPart(texts.first()), std::optional<QString>(dangling));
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

// The tests create widgets, so the main function from this macro has to set up a QApplication. The
// moc output is included below because the class is declared in a source file.
QTEST_MAIN(PortListingTest)
#include "tst_port_listing.moc"
