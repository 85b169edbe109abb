/*
 * Checks the form that uic generates, both as setupUi() leaves it and as it behaves once shown.
 * Most tests build a fresh Form, so no widget state passes from one to the next, and compare its
 * widgets with values written out here. Tests with a _data() partner run once per row of that
 * table. The translation test sets up its own window instead, because its translator has to be
 * installed before it can record what setupUi() asks for.
 */
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTranslator>
#include <QtTest>

#include <memory>
#include <utility>
#include <vector>

#include "ui_my_ui.h"

namespace {

const QString kFamily = QStringLiteral("Arial Unicode MS");
// Widgets only: the two actions are not QWidgets, so a QWidget lookup would not find them, and the
// tests that need them reach them separately.
const QStringList kFormWidgets{"centralwidget", "pushButton_2",  "label",   "pushButton",
                               "comboBox",      "pushButton_25", "line",    "progressBar",
                               "label_2",       "statusbar",     "menuBar", "menuFile"};

// Blanks and line breaks carry no meaning in a style sheet; everything else does.
QString normalisedStyleSheet(const QString& sheet)
{
    // simplified() turns each run of blanks and line breaks into one blank, then the pattern drops
    // the blanks around punctuation. "border: 2px solid grey; }" becomes "border:2px solid
    // grey;}": the blanks between words stay, since they separate values.
    QString s = sheet.simplified();
    s.replace(QRegularExpression(QStringLiteral("\\s*([{}:;,])\\s*")), QStringLiteral("\\1"));
    return s;
}

// Answers every text with a marker and remembers what was asked, in order.
class RecordingTranslator : public QTranslator {
public:
    // A QTranslator with no file loaded calls itself empty, and installTranslator() then returns
    // false, which would fail the check in the translation test.
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char* = nullptr,
                      int = -1) const override
    {
        // Both strings are copied, so the record does not depend on how long the caller's pointers
        // stay valid.
        asked.emplace_back(QString::fromUtf8(context), QString::fromUtf8(sourceText));
        return marker(QString::fromUtf8(sourceText));
    }
    // "Open" becomes "<Open>", so a text that bypassed the translator can be told from one that
    // went through it.
    static QString marker(const QString& source) { return QStringLiteral("<%1>").arg(source); }

    // Mutable because translate() is const in QTranslator but has to add to the record.
    mutable std::vector<std::pair<QString, QString>> asked;
};

// A plain main window carrying the form, as uic's users get it.
struct Form {
    // Owns the widgets as their QObject ancestor. `ui` holds only plain pointers to them, which
    // are valid no longer than this window.
    QMainWindow window;
    Ui_MainWindow ui;
    Form() { ui.setupUi(&window); }
};

}  // namespace

// Each private slot is a test that Qt Test finds by its name. A failed QCOMPARE or QVERIFY returns
// from the slot at once, so later checks in it can rely on earlier ones, such as a pointer not
// being null.
class MainWindowFormTest : public QObject {
    Q_OBJECT

private slots:
    void shouldDescribeTheWindow();
    void shouldPlaceEachObject_data();
    void shouldPlaceEachObject();
    void shouldSetFonts_data();
    void shouldSetFonts();
    void shouldConfigureStartButton();
    void shouldStyleStartButton();
    void shouldPaintStartButtonGradient();
    void shouldConfigureLineProgressAndStatus();
    void shouldBuildFileMenu();
    void shouldCarryNoToolTipsIconsOrShortcuts();
    void shouldTranslateEveryTextInContext();
    void shouldClickStartOnSpaceButNotOnEnter_data();
    void shouldClickStartOnSpaceButNotOnEnter();
};

void MainWindowFormTest::shouldDescribeTheWindow()
{
    Form f;
    QCOMPARE(f.window.objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(f.window.size(), QSize(613, 242));
    QVERIFY(!f.window.documentMode());
    QCOMPARE(f.window.windowTitle(), QStringLiteral("MainWindow"));
}

void MainWindowFormTest::shouldPlaceEachObject_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parentName");
    QTest::addColumn<QRect>("geometry");  // null: not fixed by the form

    // The main window's layout places its central widget, so there is no rectangle to compare. The
    // status bar row is empty for the same reason.
    QTest::newRow("centralwidget") << "centralwidget"
                                   << "QWidget"
                                   << "MainWindow" << QRect();
    QTest::newRow("pushButton_2") << "pushButton_2"
                                  << "QPushButton"
                                  << "centralwidget" << QRect(260, 20, 131, 23);
    QTest::newRow("label") << "label"
                           << "QLabel"
                           << "centralwidget" << QRect(30, 20, 51, 20);
    QTest::newRow("pushButton") << "pushButton"
                                << "QPushButton"
                                << "centralwidget" << QRect(440, 20, 131, 23);
    QTest::newRow("comboBox") << "comboBox"
                              << "QComboBox"
                              << "centralwidget" << QRect(90, 20, 121, 22);
    QTest::newRow("pushButton_25") << "pushButton_25"
                                   << "QPushButton"
                                   << "centralwidget" << QRect(30, 90, 121, 91);
    QTest::newRow("line") << "line"
                          << "QFrame"
                          << "centralwidget" << QRect(20, 50, 601, 20);
    QTest::newRow("progressBar") << "progressBar"
                                 << "QProgressBar"
                                 << "centralwidget" << QRect(170, 140, 421, 20);
    QTest::newRow("label_2") << "label_2"
                             << "QLabel"
                             << "centralwidget" << QRect(180, 100, 411, 31);
    QTest::newRow("statusbar") << "statusbar"
                               << "QStatusBar"
                               << "MainWindow" << QRect();
    QTest::newRow("menuBar") << "menuBar"
                             << "QMenuBar"
                             << "MainWindow" << QRect(0, 0, 613, 23);
    QTest::newRow("menuFile") << "menuFile"
                              << "QMenu"
                              << "menuBar" << QRect();
    // Actions have no geometry. The null rectangle also keeps the test from casting them to
    // QWidget, which would fail.
    QTest::newRow("actionOpen") << "actionOpen"
                                << "QAction"
                                << "MainWindow" << QRect();
    QTest::newRow("actionExit") << "actionExit"
                                << "QAction"
                                << "MainWindow" << QRect();
}

void MainWindowFormTest::shouldPlaceEachObject()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, parentName);
    QFETCH(QRect, geometry);

    Form f;
    // The search is recursive and by QObject, so it covers widgets and actions alike. Asking for
    // all matches catches a duplicate name as well as a missing object.
    const QList<QObject*> found = f.window.findChildren<QObject*>(name);
    QCOMPARE(found.size(), 1);
    QObject* object = found.first();
    QCOMPARE(QString::fromLatin1(object->metaObject()->className()), className);
    QVERIFY(object->parent());
    QCOMPARE(object->parent()->objectName(), parentName);
    // The name alone could belong to another object, so the top level is compared by address too.
    if (parentName == QLatin1String("MainWindow"))
        QCOMPARE(object->parent(), &f.window);
    // The window is not shown in this test, so the rectangles are those set up by the form, before
    // showing could lay out the menu bar anew.
    if (!geometry.isNull()) {
        auto* widget = qobject_cast<QWidget*>(object);
        QVERIFY(widget);
        QCOMPARE(widget->geometry(), geometry);
    }
}

void MainWindowFormTest::shouldSetFonts_data()
{
    // The sizes are in points. A row with -1 also demands that the form sets nothing but the
    // family, which shouldSetFonts() checks through the font's resolve mask.
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("pointSize");  // -1: the default size for the widget's class

    QTest::newRow("pushButton_2") << "pushButton_2" << -1;
    QTest::newRow("label") << "label" << 12;
    QTest::newRow("pushButton") << "pushButton" << -1;
    QTest::newRow("comboBox") << "comboBox" << -1;
    QTest::newRow("pushButton_25") << "pushButton_25" << 11;
    QTest::newRow("label_2") << "label_2" << 12;
}

void MainWindowFormTest::shouldSetFonts()
{
    QFETCH(QString, name);
    QFETCH(int, pointSize);

    Form f;
    auto* widget = f.window.findChild<QWidget*>(name);
    QVERIFY(widget);
    const QFont font = widget->font();
    // The default depends on the widget's class, as a platform may give buttons and labels
    // different fonts. Comparing with it avoids fixing a size that varies between systems.
    const QFont standard = QApplication::font(widget);
    QCOMPARE(font.family(), kFamily);
    if (pointSize < 0) {
        // Only the family is the form's; the rest is whatever the default is.
        QCOMPARE(font.pointSizeF(), standard.pointSizeF());
        // The resolve mask has a bit for each attribute set explicitly. With the family bit
        // cleared nothing may remain, so even a size set to the same value as the default would
        // fail.
        QVERIFY((font.resolve() & ~uint(QFont::FamilyResolved)) == 0);
    } else {
        QCOMPARE(font.pointSize(), pointSize);
    }
    QCOMPARE(font.weight(), int(QFont::Normal));
    QVERIFY(!font.bold());
    QVERIFY(!font.italic());
    QCOMPARE(font.styleStrategy(), QFont::PreferDefault);
}

void MainWindowFormTest::shouldConfigureStartButton()
{
    Form f;
    QPushButton* start = f.ui.pushButton_25;
    QCOMPARE(start->text(), QStringLiteral("Start\n Certificate"));
    // 50 is QFont::Normal on the weight scale of Qt 5. The value equals the usual default, so the
    // two mask checks below are what show that the form sets weight and style strategy itself.
    QCOMPARE(start->font().weight(), 50);
    QVERIFY(start->font().resolve() & QFont::WeightResolved);
    QVERIFY(start->font().resolve() & QFont::StyleStrategyResolved);
    QVERIFY(!start->hasMouseTracking());
    QVERIFY(!start->hasTabletTracking());
    QVERIFY(!start->autoFillBackground());
    QVERIFY(start->shortcut().isEmpty());
    QVERIFY(!start->isCheckable());
    // A push button reacts to Return and Enter only when it is default or auto-default, so these
    // two properties are what shouldClickStartOnSpaceButNotOnEnter() depends on.
    QVERIFY(!start->autoDefault());
    QVERIFY(!start->isDefault());
    QVERIFY(!start->isFlat());

    QCOMPARE(f.ui.pushButton_2->text(), QStringLiteral("Connect"));
    QVERIFY(f.ui.pushButton_2->styleSheet().isEmpty());
    QCOMPARE(f.ui.pushButton->text(), QStringLiteral("Search Com Port"));
    QCOMPARE(f.ui.label->text(), QStringLiteral("COM:"));
    QCOMPARE(f.ui.comboBox->count(), 0);
    QVERIFY(!f.ui.comboBox->isEditable());
    // An empty combo box has no current entry, which Qt reports as -1.
    QCOMPARE(f.ui.comboBox->currentIndex(), -1);
}

void MainWindowFormTest::shouldStyleStartButton()
{
    // The order of the rules is compared as well: where two rules of equal specificity match the
    // same state, the later one wins in a Qt style sheet.
    const QStringList rules{
        "QPushButton#pushButton_25 { border: 2px solid #8f8f91; border-radius: 6px; "
        "background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #f6f7fa, "
        "stop: 1 #dadbde); }",
        "QPushButton#pushButton_25:pressed { background-color: qlineargradient(x1: 0, y1: 0, "
        "x2: 0, y2: 1, stop: 0 #dadbde, stop: 1 #f6f7fa); }",
        "QPushButton#pushButton_25:flat { border: none; }",
        "QPushButton#pushButton_25:hover { background-color: qlineargradient(x1: 0, y1: 0, "
        "x2: 0, y2: 1, stop: 0 #f6f7fa, stop: 1 #f6f7fa); }",
        "QPushButton#pushButton_25:default { border-color: navy; }"};
    Form f;
    QCOMPARE(normalisedStyleSheet(f.ui.pushButton_25->styleSheet()),
             normalisedStyleSheet(rules.join(QLatin1Char('\n'))));
}

void MainWindowFormTest::shouldPaintStartButtonGradient()
{
    Form f;
    f.window.show();
    // The style needs a window that is really on screen, so the grab waits until it is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    const QImage image = f.ui.pushButton_25->grab().toImage();
    QVERIFY(!image.isNull());
    const qreal ratio = image.devicePixelRatio();
    // Takes widget coordinates and scales them to the image, which is larger on a high-density
    // screen: at a ratio of 2, (60, 3) reads image pixel (120, 6).
    auto pixel = [&](int x, int y) { return image.pixelColor(int(x * ratio), int(y * ratio)); };
    // Each channel may be off by 8, as the gradient has already moved a little three rows in. The
    // two end colours differ by 28 in red (0xf6 against 0xda), so a reversed gradient still fails.
    auto near = [](const QColor& actual, const QColor& expected) {
        return qAbs(actual.red() - expected.red()) <= 8 &&
               qAbs(actual.green() - expected.green()) <= 8 &&
               qAbs(actual.blue() - expected.blue()) <= 8;
    };
    // The button is 121 by 91, so this is column 60, well clear of the rounded corners. The
    // samples are row 0 in the border, row 3 just inside its two pixels, and row 87 near the lower
    // edge.
    const int middle = f.ui.pushButton_25->width() / 2;
    const int bottom = f.ui.pushButton_25->height() - 1;
    const QColor border = pixel(middle, 0);
    const QColor top = pixel(middle, 3);
    const QColor low = pixel(middle, bottom - 3);
    QVERIFY2(near(border, QColor(0x8f, 0x8f, 0x91)), qPrintable(border.name()));
    QVERIFY2(near(top, QColor(0xf6, 0xf7, 0xfa)), qPrintable(top.name()));
    QVERIFY2(near(low, QColor(0xda, 0xdb, 0xde)), qPrintable(low.name()));
}

void MainWindowFormTest::shouldConfigureLineProgressAndStatus()
{
    Form f;
    QCOMPARE(f.ui.line->frameShape(), QFrame::HLine);
    QCOMPARE(f.ui.line->frameShadow(), QFrame::Sunken);

    QCOMPARE(normalisedStyleSheet(f.ui.progressBar->styleSheet()),
             normalisedStyleSheet("QProgressBar#progressBar { border: 2px solid grey; "
                                  "border-radius: 5px; text-align: center; }"));
    QCOMPARE(f.ui.progressBar->minimum(), 0);
    QCOMPARE(f.ui.progressBar->maximum(), 100);
    // The range is what a new QProgressBar has anyway, but its value would be -1, so 24 has to
    // come from the form.
    QCOMPARE(f.ui.progressBar->value(), 24);

    QCOMPARE(f.ui.label_2->text(), QStringLiteral("Waiting"));
    QVERIFY(f.ui.label_2->styleSheet().isEmpty());
}

void MainWindowFormTest::shouldBuildFileMenu()
{
    Form f;
    QCOMPARE(f.ui.menuFile->title(), QStringLiteral("File"));
    // A menu appears in its bar through its menuAction(), so comparing the whole list also rules
    // out a second menu.
    QCOMPARE(f.ui.menuBar->actions(), QList<QAction*>{f.ui.menuFile->menuAction()});
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    // A separator is an action too, so one between these entries would fail the comparison.
    QCOMPARE(f.ui.menuFile->actions(), (QList<QAction*>{f.ui.actionOpen, f.ui.actionExit}));
    QCOMPARE(f.ui.actionOpen->text(), QStringLiteral("Open"));
    QCOMPARE(f.ui.actionExit->text(), QStringLiteral("Exit"));
}

void MainWindowFormTest::shouldCarryNoToolTipsIconsOrShortcuts()
{
    Form f;
    for (const QString& name : kFormWidgets) {
        auto* widget = f.window.findChild<QWidget*>(name);
        QVERIFY2(widget, qPrintable(name));
        QVERIFY2(widget->toolTip().isEmpty(), qPrintable(widget->objectName()));
        // The cast gives null for labels, the combo box and the other widgets without a button's
        // icon and shortcut, so these checks apply to the three push buttons.
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            QVERIFY2(button->icon().isNull(), qPrintable(button->objectName()));
            QVERIFY2(button->shortcut().isEmpty(), qPrintable(button->objectName()));
        }
    }
    // QIcon has no equality operator, so the cache keys are compared. A window without an icon of
    // its own returns the application's, which gives equal keys.
    QVERIFY(f.window.windowIcon().cacheKey() == QApplication::windowIcon().cacheKey());
    for (QAction* action : {f.ui.actionOpen, f.ui.actionExit, f.ui.menuFile->menuAction()}) {
        QVERIFY(action->icon().isNull());
        QVERIFY(action->shortcuts().isEmpty());
        // An action without a tool tip of its own shows its text.
        QCOMPARE(action->toolTip(), action->iconText());
    }
}

void MainWindowFormTest::shouldTranslateEveryTextInContext()
{
    RecordingTranslator translator;
    // Must come before setupUi(), which fetches the texts while it runs.
    QVERIFY(QCoreApplication::installTranslator(&translator));
    struct Remove {
        QTranslator* t;
        // Runs on an early return from a failed check too, so later tests do not see marked texts.
        // Being declared after the translator, it is destroyed first and removes a translator that
        // still exists.
        ~Remove() { QCoreApplication::removeTranslator(t); }
    } remove{&translator};

    QMainWindow window;
    Ui_MainWindow ui;
    ui.setupUi(&window);

    // A text marked untranslatable in the form would be missing here and show unchanged below.
    QStringList formTexts;
    for (const auto& [context, source] : translator.asked) {
        // Qt's own classes may ask for texts under other contexts, and those are not the form's.
        if (context == QLatin1String("MainWindow"))
            formTexts << source;
    }
    // Sorting makes the comparison independent of the order in which setupUi() asks. Duplicates
    // remain, so a text requested twice would fail as well.
    formTexts.sort();
    QStringList expected{
        "MainWindow", "Connect", "COM:", "Search Com Port", "Start\n Certificate", "Waiting",
        "File",       "Open",    "Exit"};
    expected.sort();
    QCOMPARE(formTexts, expected);

    // m("Open") gives "<Open>". The list above shows that each text was asked for; these checks
    // show that each answer reached the right widget.
    auto m = &RecordingTranslator::marker;
    QCOMPARE(window.windowTitle(), m("MainWindow"));
    QCOMPARE(ui.pushButton_2->text(), m("Connect"));
    QCOMPARE(ui.label->text(), m("COM:"));
    QCOMPARE(ui.pushButton->text(), m("Search Com Port"));
    QCOMPARE(ui.pushButton_25->text(), m("Start\n Certificate"));
    QCOMPARE(ui.label_2->text(), m("Waiting"));
    QCOMPARE(ui.menuFile->title(), m("File"));
    QCOMPARE(ui.actionOpen->text(), m("Open"));
    QCOMPARE(ui.actionExit->text(), m("Exit"));
}

void MainWindowFormTest::shouldClickStartOnSpaceButNotOnEnter_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("clicks");
    // Return is the key of the main block and Enter that of the number pad. Qt gives them separate
    // codes, so each has a row.
    QTest::newRow("space") << int(Qt::Key_Space) << 1;
    QTest::newRow("return") << int(Qt::Key_Return) << 0;
    QTest::newRow("enter") << int(Qt::Key_Enter) << 0;
}

void MainWindowFormTest::shouldClickStartOnSpaceButNotOnEnter()
{
    QFETCH(int, key);
    QFETCH(int, clicks);

    Form f;
    f.window.show();
    // Only a widget in the active window can hold the keyboard focus, so activation has to be
    // complete before setFocus() is checked.
    QApplication::setActiveWindow(&f.window);
    QVERIFY(QTest::qWaitForWindowActive(&f.window));
    f.ui.pushButton_25->setFocus(Qt::TabFocusReason);
    // Focus may arrive only after events are processed, so this retries instead of comparing once.
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(f.ui.pushButton_25));

    QSignalSpy clicked(f.ui.pushButton_25, &QPushButton::clicked);
    // Shows that a key ignored by the start button does not press the Connect button instead.
    QSignalSpy connectClicked(f.ui.pushButton_2, &QPushButton::clicked);
    // Sends both press and release; a button clicks on Space only at the release.
    QTest::keyClick(f.ui.pushButton_25, Qt::Key(key));
    QCOMPARE(clicked.count(), clicks);
    QCOMPARE(connectClicked.count(), 0);
}

// Supplies main() with a QApplication, which widgets need. The .moc include below is required
// because the Q_OBJECT class is declared in a source file, not in a header.
QTEST_MAIN(MainWindowFormTest)
#include "tst_main_window_form.moc"
