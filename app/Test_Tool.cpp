#include "app/Test_Tool.h"

#include <QCoreApplication>

#include "app/busy_bar_pacer.h"
#include "app/gui_handover.h"
#include "app/port_list.h"
#include "app/result_box/system_result_box.h"
#include "app/window_run_view.h"
#include "link/port_source.h"
#include "provision/certificate_run.h"
#include "provision/run_texts.h"
#include "provision/run_threads.h"

PC_software::PC_software() : PC_software(Platform{}) {}

PC_software::PC_software(Platform platform)
    : QMainWindow(nullptr),
      m_platform(std::move(platform)),
      m_handOver(new GuiHandOver(this)),
      m_ports(new PortSource(this)),
      m_runThreads(std::make_shared<RunThreads>(m_platform.startThread))
{
    setupUi(this);
    m_portList = new PortList(*comboBox, *m_ports, this);
    // The link's watch calls this on a thread of its own; the hand-over outlives the link's
    // last open, which the teardown closes.
    ser.setGoneHandler([this] { m_handOver->post([this] { letGoOfGonePort(); }); },
                       m_platform.startThread);
    setWindowTitle(windowTitleText());
    connect(pushButton, &QPushButton::clicked, this, &PC_software::Screach_COM);
    connect(pushButton_2, &QPushButton::clicked, this, &PC_software::Clink_COM);
    connect(pushButton_25, &QPushButton::clicked, this, &PC_software::Command_upgrade_start);
    // An adapter plugged in or pulled out shows in the list without a press of Search.
    connect(m_ports, &PortSource::listingChanged, m_portList, &PortList::refillKeepingChoice);
    // Exit does what the window's close button does; Open has nothing to open.
    connect(actionExit, &QAction::triggered, this, &QWidget::close);
    progressBar->setValue(0);
    new BusyBarPacer(progressBar);
    pushButton_25->setText(QString::fromLatin1(run_text::kStartCertificate));

    if (!m_platform.pause)
        m_platform.pause = std::make_shared<SteadyPause>();
    if (!m_platform.resultBox)
        m_platform.resultBox = makeSystemResultBox(*m_handOver, *this, {label_2, pushButton_25});
    if (m_platform.programDirectory.isEmpty())
        m_platform.programDirectory = QCoreApplication::applicationDirPath();

    Screach_COM();
}

PC_software::~PC_software()
{
    // A run thread may be anywhere in its script: drop its widget changes, end its pauses and
    // its result box, fail its link operations, and let it leave before the members go.
    m_handOver->shutDown();
    m_runThreads->stopAll();
    ser.close();
    m_runThreads->waitUntilNone();
}

void PC_software::Command_upgrade_start()
{
    // Without a thread there is no run: nothing is sent, and the next press tries again.
    if (!m_runThreads->startDetached([this](StopToken& stop) { write_google_process(stop); })) {
        label_2->setStyleSheet(QString::fromLatin1(run_text::kRed));
        label_2->setText(QString::fromLatin1(run_text::kNoThread));
    }
}

void PC_software::write_google_process(StopToken& stop)
{
    WindowRunView view(*m_handOver, *pushButton_25, *label_2, *progressBar);
    const CertificateRun::Setup setup{*m_platform.pause, *m_platform.resultBox,
                                      m_platform.programDirectory, &file_path};
    CertificateRun::start(ser, view, stop, setup);
}

QString PC_software::windowTitleText()
{
    return QStringLiteral(
        "Tovaro 5816K Google Certificate Tool   Author\uFF1ATovaro Tool Team  "
        "Ver: " TOVARO_VERSION);
}
