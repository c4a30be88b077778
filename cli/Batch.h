// Many pictures in one command: `encode PICTURE... -o DIR`, `decode DATA... -o DIR` and
// `export DATA... -o DIR`. Each picture runs as a single run of its command would, into a name
// made from its own under DIR, several at once; a failing picture is reported and the others go on. A summary, an
// optional report file, a quality gate and a progress bar on a terminal come with it.
#pragma once

#include <istream>
#include <ostream>
#include <span>
#include <string>

namespace qvx {

// Whether the arguments ask for a batch: encode, decode or export with an output folder (-o).
bool IsBatchCommandLine(std::span<const std::string> args);

// Runs a batch; errIsTerminal tells that standard error is a terminal, where the progress
// bar is drawn. Returns 0 when every picture went through, 1 when any failed, 99 when none
// failed but some fell below --min-psnr, 2 for a usage error.
int RunBatch(std::span<const std::string> args, std::istream& in, std::ostream& out, std::ostream& err,
             bool errIsTerminal);

}  // namespace qvx
