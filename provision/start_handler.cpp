// The start button and the run it starts.
#include "app/Test_Tool.h"
#include "provision/certificate_run.h"
#include "provision/run_threads.h"
#include "provision/window_run_host.h"

void PC_software::Command_upgrade_start()
{
    // If no thread can be started there is no run to report on; the next press tries again.
    m_runThreads->startDetached([this] { write_google_process(); });
}

void PC_software::write_google_process()
{
    WindowRunHost host(*this);
    CertificateRun(host).run();
}
