#pragma once
// The benchmark's table: each figure beside its reference or target and whether it holds.
#include <QStringList>

#include "measurements.h"

namespace bench {

// Prints the table of `figures` on stdout, judged unless the run was quick, with its notes and
// then `failures`; returns how many figures missed their targets.
int printReport(const Options& options, bool onX11, const Figures& figures,
                const QStringList& failures);

}  // namespace bench
