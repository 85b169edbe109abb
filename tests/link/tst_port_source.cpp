// The one source of the ports: what they are, and word when they change. Under the tests it
// watches the folders that hold the listed paths, never the machine's own device folder.
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "link/port_listing.h"
#include "link/port_source.h"
#include "link/port_watch.h"

class PortSourceTest : public QObject {
    Q_OBJECT

private slots:
    void init() { qputenv("TOVARO_SERIAL_PORTS", ""); }

    void shouldWatchTheFoldersOfTheListedPaths_data()
    {
        QTest::addColumn<QString>("paths");
        QTest::addColumn<QStringList>("folders");
        QTest::newRow("none") << "" << QStringList();
        QTest::newRow("a terminal") << "/dev/pts/3" << QStringList{"/dev/pts"};
        QTest::newRow("twins and one folder, in order")
            << "/tmp/b/x:/tmp/a/y:/tmp/b/z" << QStringList{"/tmp/b", "/tmp/a"};
        QTest::newRow("relative entries are no ports") << "ttyS0:./tty" << QStringList();
    }

    void shouldWatchTheFoldersOfTheListedPaths()
    {
        QFETCH(QString, paths);
        QFETCH(QStringList, folders);
        QCOMPARE(simulatedPortFolders(simulatedPortPaths(paths)), folders);
    }

    // One word for each burst of changes to the ports, once it has settled; a port's path that
    // appears or goes is a change, another file beside it is none, and a folder that comes into
    // being after the source began is watched from then on.
    void shouldTellWhenThePortsChange()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString later = dir.filePath("later");
        qputenv("TOVARO_SERIAL_PORTS",
                QFile::encodeName(dir.filePath("ttyUSB0") + ':' + later + "/ttyUSB1"));
        PortSource ports;
        QCOMPARE(ports.scan(), QStringList());
        QCOMPARE(ports.watchedFolders(), QStringList{dir.path()});
        QSignalSpy changed(&ports, &PortSource::listingChanged);
        auto* settle = ports.findChild<QTimer*>("settle");
        QVERIFY(settle);
        QSignalSpy rescans(settle, &QTimer::timeout);
        const int settled = 4 * int(PortSource::kSettle.count());

        QVERIFY(QFile(dir.filePath("ttyUSB0")).open(QIODevice::WriteOnly));
        QVERIFY(QFile::link(dir.filePath("ttyUSB0"), dir.filePath("by-id")));
        QVERIFY(changed.wait(settled));
        // The node and its link: one rescan, and none due after it.
        QCOMPARE(rescans.count(), 1);
        QVERIFY(!settle->isActive());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(ports.scan(), presentPortListingTexts({dir.filePath("ttyUSB0")}));

        QVERIFY(QDir(dir.path()).mkdir("later"));
        QTRY_COMPARE_WITH_TIMEOUT(ports.watchedFolders(), (QStringList{dir.path(), later}),
                                  settled);
        QTRY_COMPARE_WITH_TIMEOUT(rescans.count(), 2, settled);
        QCOMPARE(changed.count(), 1);  // the folder alone lists no port
        QVERIFY(QFile(later + "/ttyUSB1").open(QIODevice::WriteOnly));
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 2, settled);

        QVERIFY(QFile::remove(dir.filePath("ttyUSB0")));
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 3, settled);
        QCOMPARE(ports.scan(), presentPortListingTexts({later + "/ttyUSB1"}));
    }

    // The only folder of the ports is made (unless it is there at the start), removed and made
    // again. The nearest folder above it stands in while it is not there.
    void shouldWatchAFolderAgainOnceItIsMade_data()
    {
        QTest::addColumn<QString>("folder");  // below the test's own
        QTest::addColumn<QString>("removed");
        QTest::addColumn<bool>("atStart");
        QTest::newRow("there at the start") << "ports"
                                            << "ports" << true;
        QTest::newRow("one folder") << "later"
                                    << "later" << false;
        QTest::newRow("two folders deep") << "a/b"
                                          << "a" << false;
        QTest::newRow("two folders deep, the lower one removed") << "a/b"
                                                                 << "a/b" << false;
    }

    void shouldWatchAFolderAgainOnceItIsMade()
    {
        QFETCH(QString, folder);
        QFETCH(QString, removed);
        QFETCH(bool, atStart);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        if (atStart)
            QVERIFY(QDir(dir.path()).mkpath(folder));
        const QString port = dir.filePath(folder + "/ttyUSB0");
        qputenv("TOVARO_SERIAL_PORTS", QFile::encodeName(port));
        PortSource ports;
        QCOMPARE(ports.scan(), QStringList());
        QCOMPARE(ports.watchedFolders(), QStringList{atStart ? dir.filePath(folder) : dir.path()});
        QSignalSpy changed(&ports, &PortSource::listingChanged);
        const int settled = 4 * int(PortSource::kSettle.count());

        for (int round = 0; round < 2; ++round) {
            QVERIFY(QDir(dir.path()).mkpath(folder));
            QVERIFY(QFile(port).open(QIODevice::WriteOnly));
            QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 2 * round + 1, settled);
            QCOMPARE(ports.watchedFolders(), QStringList{dir.filePath(folder)});
            QVERIFY(QDir(dir.filePath(removed)).removeRecursively());
            QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 2 * round + 2, settled);
        }
        QCOMPARE(ports.scan(), QStringList());
    }

    // Set but empty, as ctest has it: no port, and nothing is watched, the machine's /dev least
    // of all.
    void shouldWatchNothingWithoutListedPorts()
    {
        PortSource ports;
        QCOMPARE(ports.scan(), QStringList());
        QCOMPARE(ports.watchedFolders(), QStringList());
    }
};

QTEST_MAIN(PortSourceTest)
#include "tst_port_source.moc"
