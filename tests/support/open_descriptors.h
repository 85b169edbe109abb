#pragma once

#include <QList>
#include <QString>

// This process's descriptors that are open on `path`, also once the device behind it is gone
// and its node deleted.
QList<int> descriptorsOn(const QString& path);
