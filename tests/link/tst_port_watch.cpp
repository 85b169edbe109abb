// The watch that tells the window when ports come and go: under the tests, the folders that
// hold the listed paths, never the machine's own device folder.
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "link/port_watch.h"

class PortWatchTest : public QObject {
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
        QCOMPARE(simulatedPortFolders(paths), folders);
    }

    // One report for each burst of changes, once it has settled; a port's path that appears or
    // goes is a change, and so is a folder that comes into being after the watch began.
    void shouldReportPortsComingAndGoing()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString later = dir.filePath("later");
        qputenv("TOVARO_SERIAL_PORTS",
                QFile::encodeName(dir.filePath("ttyUSB0") + ':' + later + "/ttyUSB1"));
        PortWatch watch;
        QCOMPARE(watch.watchedFolders(), QStringList{dir.path()});
        QSignalSpy reported(&watch, &PortWatch::portsChanged);
        const int settled = 4 * int(PortWatch::kSettle.count());

        QVERIFY(QFile(dir.filePath("ttyUSB0")).open(QIODevice::WriteOnly));
        QVERIFY(QFile::link(dir.filePath("ttyUSB0"), dir.filePath("by-id")));
        QVERIFY(reported.wait(settled));
        QTest::qWait(2 * int(PortWatch::kSettle.count()));
        QCOMPARE(reported.count(), 1);

        QVERIFY(QDir(dir.path()).mkdir("later"));
        QTRY_COMPARE_WITH_TIMEOUT(reported.count(), 2, settled);
        QCOMPARE(watch.watchedFolders(), (QStringList{dir.path(), later}));
        QVERIFY(QFile(later + "/ttyUSB1").open(QIODevice::WriteOnly));
        QTRY_COMPARE_WITH_TIMEOUT(reported.count(), 3, settled);

        QVERIFY(QFile::remove(dir.filePath("ttyUSB0")));
        QTRY_COMPARE_WITH_TIMEOUT(reported.count(), 4, settled);
    }

    // Set but empty, as ctest has it: nothing is watched, the machine's /dev least of all.
    void shouldWatchNothingWithoutListedPorts()
    {
        PortWatch watch;
        QCOMPARE(watch.watchedFolders(), QStringList());
    }
};

QTEST_MAIN(PortWatchTest)
#include "tst_port_watch.moc"
