// qvx-cli: the utility's commands for scripts and batches.
//
//   qvx-cli info PICTURE                                   prints WIDTHxHEIGHT BPPbpp
//   qvx-cli encode PICTURE DATA.qvx [--bmp OUT.bmp]        encodes, writes the data file and,
//                                                          with --bmp, the encoded picture
//   qvx-cli decode DATA.qvx (--size WxH | --like PICTURE) OUT.bmp
//                                                          decodes the data file for a picture of
//                                                          that size and saves it as BMP
//   qvx-cli convert PICTURE OUT.bmp                        loads and saves as BMP
//
// Exit status: 0 on success, 1 when a command fails (the reason on standard error, in the
// utility's own words), 2 for a usage error (usage on standard error). Every output file is
// written whole or not at all.
#pragma once

#include <ostream>
#include <span>
#include <string>

namespace qvx {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Runs one command. args excludes the program name.
int RunCli(std::span<const std::string> args, std::ostream& out, std::ostream& err);

}  // namespace qvx
