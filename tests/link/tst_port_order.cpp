/*
 * Checks the rules that turn ports found by several sources into one ordered, described list. The
 * found ports are plain rows of FoundPort values, so the rules for Windows and Linux names run
 * without the system being asked. The first two tests cover the finished list, its order and then
 * its texts; the next three cover what it builds on, namely telling USB adapters apart, natural
 * ordering and cleaning up a device manager name. The last test works on a temporary folder with
 * real symbolic links, because looking up a by-id name depends on the file system.
 */
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <vector>

#include "link/port_listing.h"
#include "link/port_order.h"

// Lets a whole vector of found ports travel through a test column, whose values are stored as
// QVariant.
Q_DECLARE_METATYPE(std::vector<FoundPort>)

namespace {

using Ports = std::vector<FoundPort>;

// What the port list shows of each text, and the text itself (the entry's tooltip).
QStringList names(const QStringList& texts)
{
    QStringList shown;
    for (const QString& text : texts)
        shown << firstBracketedPart(text).value_or(QStringLiteral("<none>"));
    return shown;
}

// Shared by many rows as the typical USB device, recognised by its "USB\" start. The ACPI instance
// below is its counterpart, a port that isn't an adapter.
const QString ch340Instance = QStringLiteral("USB\\VID_1A86&PID_7523\\5&2a6f0b1c&0&2");
const QString acpiInstance = QStringLiteral("ACPI\\PNP0501\\1");

}  // namespace

class PortOrderTest : public QObject {
    Q_OBJECT

private slots:
    void shouldListEachPortOnceAdaptersFirst_data();
    void shouldListEachPortOnceAdaptersFirst();
    void shouldDescribeEachPortByItsBestSource_data();
    void shouldDescribeEachPortByItsBestSource();
    void shouldTellUsbAdapters_data();
    void shouldTellUsbAdapters();
    void shouldOrderNaturally_data();
    void shouldOrderNaturally();
    void shouldDescribeAsDeviceManager_data();
    void shouldDescribeAsDeviceManager();
    void shouldFindTheByIdLinkOfADevice();
};

void PortOrderTest::shouldListEachPortOnceAdaptersFirst_data()
{
    // The fields of a row are, in order, the port name, the description, the device or instance
    // path and the by-id name.
    QTest::addColumn<Ports>("found");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("nothing") << Ports{} << QStringList{};
    // COM7 is the one with a USB instance and moves to the front from fourth place. The others
    // follow by number: 1, 3, 4, 12. As plain text, COM12 would come before COM3.
    QTest::newRow("registry order, adapter preselected")
        << Ports{{"COM1", "Communications Port", acpiInstance, {}},
                 {"COM3", "Communications Port", "ACPI\\PNP0501\\2", {}},
                 {"COM12", "Bluetooth link", "BTHENUM\\x\\1", {}},
                 {"COM7", "USB-SERIAL CH340", ch340Instance, {}},
                 {"COM4", "Communications Port", "ACPI\\PNP0501\\3", {}}}
        << QStringList{"COM7", "COM1", "COM3", "COM4", "COM12"};
    // Being an adapter outranks the number: COM1 comes last although it is the lowest, and within
    // the adapters 3 precedes 12 against the order in which they were found.
    QTest::newRow("two adapters in natural order")
        << Ports{{"COM12", "USB Serial Port", "FTDIBUS\\VID_0403+PID_6001+A5\\0000", {}},
                 {"COM1", "Communications Port", acpiInstance, {}},
                 {"COM3", "USB-SERIAL CH340", ch340Instance, {}}}
        << QStringList{"COM3", "COM12", "COM1"};
    // COM7 is found twice and listed once. COM5 comes from the second source alone and still gets
    // its entry.
    QTest::newRow("a SERIALCOMM-only port beside SetupAPI's")
        << Ports{{"COM7", "USB-SERIAL CH340", ch340Instance, {}},
                 {"COM7", "USBSER000", "\\Device\\USBSER000", {}},
                 {"COM5", "Serial4", "\\Device\\Serial4", {}}}
        << QStringList{"COM7", "COM5"};
    // Names are compared without regard to case, and the spelling found first is the one shown.
    QTest::newRow("case does not make another port")
        << Ports{{"COM2", "Communications Port", acpiInstance, {}},
                 {"com2", "Serial1", "\\Device\\Serial1", {}}}
        << QStringList{"COM2"};
    // The prefix counts in either case, so "lpt2" is left out as well.
    QTest::newRow("printer ports left out")
        << Ports{{"LPT1", "Printer Port", "ACPI\\PNP0400\\1", {}},
                 {"lpt2", "Printer Port", "ACPI\\PNP0400\\2", {}},
                 {"COM1", "Communications Port", acpiInstance, {}}}
        << QStringList{"COM1"};
    // An empty name leaves nothing to open, so the port is dropped. An empty description is no
    // such reason, and COM1 stays.
    QTest::newRow("a port without a name left out")
        << Ports{{"", "Broken", acpiInstance, {}}, {"COM1", "", acpiInstance, {}}}
        << QStringList{"COM1"};
    // Adapters first, ordered by text and then by number: ttyACM0, ttyUSB0, ttyUSB1. The rest ends
    // with ttyS10 after ttyS2, since 2 is less than 10.
    QTest::newRow("linux: ttyUSB and ttyACM first")
        << Ports{{"ttyS0", "", "/dev/ttyS0", {}},   {"ttyUSB1", "CP2102", "/dev/ttyUSB1", {}},
                 {"ttyS10", "", "/dev/ttyS10", {}}, {"ttyACM0", "Arduino", "/dev/ttyACM0", {}},
                 {"ttyS2", "", "/dev/ttyS2", {}},   {"ttyUSB0", "FT232R", "/dev/ttyUSB0", {}}}
        << QStringList{"ttyACM0", "ttyUSB0", "ttyUSB1", "ttyS0", "ttyS2", "ttyS10"};
}

void PortOrderTest::shouldListEachPortOnceAdaptersFirst()
{
    QFETCH(Ports, found);
    QFETCH(QStringList, expected);
    // Compares names alone, so a change in how descriptions are worded doesn't fail the tests of
    // the order.
    QCOMPARE(names(orderedListingTexts(found)), expected);
}

void PortOrderTest::shouldDescribeEachPortByItsBestSource_data()
{
    QTest::addColumn<Ports>("found");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("device manager's name") << Ports{{"COM7", "USB-SERIAL CH340", ch340Instance, {}}}
                                           << QStringList{"USB-SERIAL CH340 (COM7)"};
    // The order of the sources decides: the description found first stays, and the second one for
    // the same port is discarded.
    QTest::newRow("the first source names a port seen twice")
        << Ports{{"COM7", "USB-SERIAL CH340", ch340Instance, {}},
                 {"COM7", "USBSER000", "\\Device\\USBSER000", {}}}
        << QStringList{"USB-SERIAL CH340 (COM7)"};
    // A later duplicate still has a use. Its description is taken when the earlier one is empty,
    // so duplicates can't be thrown away before their description has been looked at.
    QTest::newRow("a later source fills an empty description")
        << Ports{{"COM5", "", acpiInstance, {}}, {"COM5", "Serial4", "\\Device\\Serial4", {}}}
        << QStringList{"Serial4 (COM5)"};
    // Without a description the text starts directly with the bracket, with no blank in front of
    // it.
    QTest::newRow("no description at all")
        << Ports{{"ttyS0", "", "/dev/ttyS0", {}}} << QStringList{"(ttyS0)"};
    // The by-id name follows the description after a comma and stands before the bracket, so the
    // first bracketed part is still the port name.
    QTest::newRow("the adapter and its by-id link")
        << Ports{{"ttyUSB0", "FTDI FT232R USB UART", "/dev/ttyUSB0",
                  "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"}}
        << QStringList{
               "FTDI FT232R USB UART, usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0 "
               "(ttyUSB0)"};
    // Round brackets become square ones. Left round, "rev. 2" would be the first bracketed part
    // and would be shown as the port.
    QTest::newRow("brackets of a description do not hide the name")
        << Ports{{"COM9", "Gadget (rev. 2)", ch340Instance, {}}}
        << QStringList{"Gadget [rev. 2] (COM9)"};
}

void PortOrderTest::shouldDescribeEachPortByItsBestSource()
{
    QFETCH(Ports, found);
    QFETCH(QStringList, expected);
    QCOMPARE(orderedListingTexts(found), expected);
}

void PortOrderTest::shouldTellUsbAdapters_data()
{
    QTest::addColumn<QString>("portName");
    QTest::addColumn<QString>("device");
    QTest::addColumn<bool>("usb");

    QTest::newRow("usb instance") << "COM7" << ch340Instance << true;
    // The bus prefix has to be recognised in lower case too.
    QTest::newRow("usb instance, lower case") << "COM7" << ch340Instance.toLower() << true;
    QTest::newRow("ftdi bus") << "COM8"
                              << "FTDIBUS\\VID_0403+PID_6001+A5\\0000" << true;
    QTest::newRow("acpi") << "COM1" << acpiInstance << false;
    QTest::newRow("pci card") << "COM5"
                              << "PCI\\VEN_1415&DEV_C158\\4&1" << false;
    // This path names a driver's device and no bus, so the decision has to come from the driver's
    // name. The same holds for the three rows after it.
    QTest::newRow("usb cdc driver") << "COM9"
                                    << "\\Device\\USBSER000" << true;
    QTest::newRow("ftdi driver") << "COM10"
                                 << "\\Device\\VCP0" << true;
    QTest::newRow("silabs driver") << "COM11"
                                   << "\\Device\\Silabser0" << true;
    QTest::newRow("prolific driver") << "COM12"
                                     << "\\Device\\ProlificSerial0" << true;
    QTest::newRow("motherboard driver") << "COM1"
                                        << "\\Device\\Serial0" << false;
    // "USB" has to stand for the bus at the start of the path. A search for it anywhere in the
    // text would count this ACPI device as an adapter.
    QTest::newRow("a name with USB is no USB bus") << "COM3"
                                                   << "ACPI\\USBX\\1" << false;
    QTest::newRow("ttyUSB") << "ttyUSB0"
                            << "/dev/ttyUSB0" << true;
    QTest::newRow("ttyACM") << "ttyACM3"
                            << "/dev/ttyACM3" << true;
    QTest::newRow("ttyS") << "ttyS0"
                          << "/dev/ttyS0" << false;
    QTest::newRow("ttyAMA") << "ttyAMA0"
                            << "/dev/ttyAMA0" << false;
}

void PortOrderTest::shouldTellUsbAdapters()
{
    QFETCH(QString, portName);
    QFETCH(QString, device);
    QFETCH(bool, usb);
    // Description and by-id name are left empty, so the answer can rest on the port name and the
    // device path alone.
    QCOMPARE(isUsbAdapter({portName, {}, device, {}}), usb);
}

void PortOrderTest::shouldOrderNaturally_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("before");

    // Runs of digits are compared as numbers: 3 comes before 12, although the character "3" sorts
    // after "1".
    QTest::newRow("by number") << "COM3"
                               << "COM12" << true;
    QTest::newRow("by number, reversed") << "COM12"
                                         << "COM3" << false;
    QTest::newRow("same length") << "COM4"
                                 << "COM7" << true;
    // Equal names have no order either way, as std::sort requires of a comparison.
    QTest::newRow("equal") << "COM4"
                           << "COM4" << false;
    // With case counted, the lower-case "com2" would sort after "COM10". Here the texts count as
    // equal and 2 against 10 decides.
    QTest::newRow("case ignored") << "com2"
                                  << "COM10" << true;
    QTest::newRow("text first") << "ttyACM0"
                                << "ttyUSB0" << true;
    QTest::newRow("prefix first") << "COM"
                                  << "COM1" << true;
    // Where one name has a digit and the other a letter, the digit goes first.
    QTest::newRow("number before text") << "COM1"
                                        << "COMA" << true;
    // The numbers differ in the last digit and are far too long for an int. Conversion to a double
    // would round them to the same value, so the digits themselves have to be compared.
    QTest::newRow("longer numbers than an int") << "COM99999999999999999998"
                                                << "COM99999999999999999999" << true;
    // Leading zeros add nothing to the value: 010 is ten and doesn't come before 9, though a
    // comparison by characters would say so.
    QTest::newRow("leading zeros") << "COM010"
                                   << "COM9" << false;
    // The number decides even with text behind it: 2 is less than 10, and the equal "a" after it
    // is never needed.
    QTest::newRow("digits in the middle") << "tty2a"
                                          << "tty10a" << true;
}

void PortOrderTest::shouldOrderNaturally()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, before);
    QCOMPARE(naturallyBefore(a, b), before);
    // A strict order: never both ways.
    if (before)
        QVERIFY(!naturallyBefore(b, a));
    // A name is never before itself. Sorting with a comparison that broke this rule or the one
    // above would be undefined behaviour.
    QVERIFY(!naturallyBefore(a, a));
}

void PortOrderTest::shouldDescribeAsDeviceManager_data()
{
    QTest::addColumn<QString>("friendlyName");
    QTest::addColumn<QString>("deviceDesc");
    QTest::addColumn<QString>("expected");

    // The friendly name ends in the port, which the listing adds itself. Kept, it would appear
    // twice.
    QTest::newRow("friendly name") << "USB-SERIAL CH340 (COM7)"
                                   << "USB-SERIAL CH340"
                                   << "USB-SERIAL CH340";
    // The bracket is removed for its form alone. The function isn't told the real port name, so it
    // can't matter whether COM3 is still correct.
    QTest::newRow("stale port in the friendly name") << "USB-SERIAL CH340 (COM3)"
                                                     << ""
                                                     << "USB-SERIAL CH340";
    QTest::newRow("only a device description") << ""
                                               << "Communications Port"
                                               << "Communications Port";
    // A friendly name is preferred even when it carries no port. The device description "x" is
    // ignored.
    QTest::newRow("friendly name without a port") << "Prolific USB-to-Serial"
                                                  << "x"
                                                  << "Prolific USB-to-Serial";
    // Just the port at the end goes; an earlier bracket belongs to the name. Turning that one
    // square is left to the listing.
    QTest::newRow("other brackets stay") << "Gadget (rev. 2) (COM12)"
                                         << ""
                                         << "Gadget (rev. 2)";
    QTest::newRow("printer port") << "Printer Port (LPT1)"
                                  << ""
                                  << "Printer Port";
    // Removing the port leaves nothing, so the device description steps in. The test for emptiness
    // therefore has to come after the removal.
    QTest::newRow("a name that is only the port") << "(COM4)"
                                                  << "Communications Port"
                                                  << "Communications Port";
    QTest::newRow("nothing") << ""
                             << ""
                             << "";
}

void PortOrderTest::shouldDescribeAsDeviceManager()
{
    QFETCH(QString, friendlyName);
    QFETCH(QString, deviceDesc);
    QFETCH(QString, expected);
    QCOMPARE(deviceManagerDescription(friendlyName, deviceDesc), expected);
}

void PortOrderTest::shouldFindTheByIdLinkOfADevice()
{
    // Everything below is created inside this folder, which QTemporaryDir deletes when the test
    // ends, on a failed check too.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QDir root(dir.path());
    QVERIFY(root.mkpath("dev/serial/by-id"));
    // Ordinary files do for devices here, since the lookup is about where links lead and not about
    // what kind of file they reach.
    for (const char* device : {"dev/ttyUSB0", "dev/ttyUSB1", "dev/ttyS0"}) {
        QFile file(root.filePath(device));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const QString byId = root.filePath("dev/serial/by-id");
    // As udev makes them: relative links.
    QVERIFY(QFile::link("../../ttyUSB1", byId + "/usb-FTDI_FT232R_A50285BI-if00-port0"));
    // A relative target counts from the folder the link is in: from dev/serial/by-id,
    // "../../ttyUSB0" leads to dev/ttyUSB0. Resolved against the working directory of the process,
    // it would lead nowhere.
    QVERIFY(QFile::link("../../ttyUSB0", byId + "/usb-1a86_USB2.0-Serial-if00-port0"));
    // A dangling link, as a trap for the lookup of a device that doesn't exist further down.
    QVERIFY(QFile::link("../../gone", byId + "/usb-broken-if00-port0"));

    // Two working links are present, so finding the right name means following each candidate and
    // not taking the first one listed.
    QCOMPARE(byIdName(root.filePath("dev/ttyUSB0"), byId),
             QStringLiteral("usb-1a86_USB2.0-Serial-if00-port0"));
    QCOMPARE(byIdName(root.filePath("dev/ttyUSB1"), byId),
             QStringLiteral("usb-FTDI_FT232R_A50285BI-if00-port0"));
    // The device exists, yet no link leads to it. The answer is an empty name, not an error.
    QCOMPARE(byIdName(root.filePath("dev/ttyS0"), byId), QString());
    // QFileInfo gives an empty canonical path for whatever doesn't exist. Two such results compare
    // equal, so the dangling link could otherwise pass for this device's.
    QCOMPARE(byIdName(root.filePath("dev/missing"), byId), QString());
    // A by-id folder that doesn't exist counts as one without links.
    QCOMPARE(byIdName(root.filePath("dev/ttyUSB0"), root.filePath("nowhere")), QString());
}

QTEST_MAIN(PortOrderTest)
#include "tst_port_order.moc"
