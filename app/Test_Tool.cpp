#include "app/Test_Tool.h"

#include <QCoreApplication>

#include "app/busy_bar_pacer.h"
#include "app/gui_handover.h"
#include "provision/result_box.h"
#include "provision/run_threads.h"

PC_software::PC_software() : PC_software(Platform{}) {}

PC_software::PC_software(Platform platform) : QMainWindow(nullptr), m_platform(std::move(platform))
{
    setupUi(this);
    // The link `ser` is a member: closed, no port, its line settings fixed by its type.
    setWindowTitle(windowTitleText());
    connect(pushButton, &QPushButton::clicked, this, &PC_software::Screach_COM);
    connect(pushButton_2, &QPushButton::clicked, this, &PC_software::Clink_COM);
    connect(pushButton_25, &QPushButton::clicked, this, &PC_software::Command_upgrade_start);
    progressBar->setValue(0);
    new BusyBarPacer(progressBar);
    pushButton_25->setText(QStringLiteral("Start\n Certificate"));

    m_handOver = new GuiHandOver(this);
    m_runThreads = std::make_shared<RunThreads>();
    if (!m_platform.pause)
        m_platform.pause = std::make_shared<SteadyPause>();
    if (!m_platform.resultBox)
        m_platform.resultBox = std::make_shared<ModelessResultBox>(*m_handOver);
    if (m_platform.programDirectory.isEmpty())
        m_platform.programDirectory = QCoreApplication::applicationDirPath();

    Screach_COM();
}

PC_software::~PC_software()
{
    // A run thread may be anywhere in its script: cut every wait short, drop its widget
    // changes, and fail its link operations, then let it leave before the members go.
    m_closing = true;
    m_handOver->shutDown();
    m_platform.pause->interrupt();
    m_platform.resultBox->interrupt();
    ser.close();
    m_runThreads->waitUntilNone();
}

QString PC_software::windowTitleText()
{
    return QStringLiteral(
        "Tovaro 5816K Google Certificate Tool   Author\uFF1ATovaro Tool Team  "
        "Ver: 1.1");
}
