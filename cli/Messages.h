// What qvx-cli says when a command fails, warns or is used wrongly. Each message names the
// file it is about as the user named it ("standard input" for "-"); the caller adds the
// "qvx-cli: " in front.
#pragma once

#include <cstdint>
#include <string>

#include "codec/Codec.h"
#include "image/ImageStatus.h"
#include "image/IndexedImage.h"

namespace qvx {

inline constexpr const char* kProgram = "qvx-cli";

// "1920x1080".
std::string SizeText(const IndexedImage& image);

// The usage error form: what is wrong, then where the help for it is (the command's help, or
// the program's when command is empty). Ends in a newline.
std::string UsageErrorText(const std::string& reason, const std::string& command);

// A picture that did not load: "NAME: File not found or invalid format (REASON)".
std::string LoadFailureMessage(const std::string& name, LoadStatus status);

// An encoder's refusal: the picture's name, the encoder's own text, and (for the depth and the
// sides) what the picture is with what would get it through. cropGiven tells that --crop was
// asked for.
std::string EncoderRefusalMessage(const std::string& name, EncodeOutcome outcome, const IndexedImage& image,
                                  bool cropGiven);

// A data output that holds a picture, left alone without --force.
std::string PictureInDataOutputMessage(const std::string& path, ImageFormat format);

// A picture to decode into that cannot be made: one over our limit is too large, for another
// the memory was not there.
std::string CannotCreatePictureMessage(const std::string& name, int width, int height);

// Two pictures to compare of different sizes.
std::string SizesDifferMessage(const std::string& firstName, const IndexedImage& first, const std::string& secondName,
                               const IndexedImage& second);

// A picture to write whose name ends in nothing this program writes.
std::string UnwritableEndingMessage(const std::string& path);

// A picture that could not be saved.
std::string SaveFailedMessage(const std::string& path, ImageFormat format, SaveStatus status);

// An output that is one of the inputs, and two outputs that are one file.
std::string OutputIsInputMessage(const std::string& output, const std::string& input);
std::string OutputsAreOneFileMessage(const std::string& first, const std::string& second);

}  // namespace qvx
