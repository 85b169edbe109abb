/*
 * Puts two Qt settings into the environment, each only if absent; a variable set to nothing counts
 * as set.
 */
#include "app/x11_defaults.h"

#include <QByteArray>
#include <QtGlobal>

namespace {

void setUnlessSet(const char* name, const QByteArray& value)
{
    if (!qEnvironmentVariableIsSet(name))
        qputenv(name, value);
}

}  // namespace

void applyX11Defaults()
{
    setUnlessSet("QT_XCB_GL_INTEGRATION", "none");
    setUnlessSet("QT_XCB_NO_MITSHM", "1");
}
