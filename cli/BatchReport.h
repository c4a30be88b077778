// The report of a batch: one record per picture, written as JSON or CSV.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/PictureCompare.h"

namespace qvx {

enum class PictureStatus { Ok, Failed, Skipped, BelowQuality };

// "ok", "failed", "skipped", "below-quality".
const char* PictureStatusName(PictureStatus status);

struct PictureRecord {
    std::string input;
    // The files written (or, when skipped, left as they were).
    std::vector<std::string> outputs;
    int width = 0;
    int height = 0;
    int depth = 0;
    // "standard" or "fitted"; empty for a decode.
    std::string encoder;
    std::optional<PictureDifference> difference;
    std::uint64_t dataBytes = 0;
    double milliseconds = 0.0;
    PictureStatus status = PictureStatus::Ok;
    // The reason a picture failed, and what was said of one that did not.
    std::string reason;
    std::vector<std::string> warnings;
};

struct BatchCounts {
    int done = 0;
    int failed = 0;
    int skipped = 0;
    int belowQuality = 0;
};

// PSNR over red, green and blue only: the encoders hold no transparency, so a source's alpha
// says nothing about how well they did.
double RgbPsnr(const PictureDifference& difference);

// "18 encoded, 2 failed", with skipped and below-quality pictures when there are any.
std::string SummaryLine(const BatchCounts& counts, const char* doneWord);

// {"pictures": [records], "summary": {counts, total time}}.
std::string ReportJson(const std::vector<PictureRecord>& records, const BatchCounts& counts, const char* doneWord,
                       double totalMilliseconds);
// A header line, then one line per picture.
std::string ReportCsv(const std::vector<PictureRecord>& records);

}  // namespace qvx
