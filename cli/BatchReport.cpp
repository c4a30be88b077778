/*
 * Turns the outcome of a batch into text: a one-line summary, a JSON report and a CSV report.
 * Everything here builds and returns strings from the records and counts it is given; no state is
 * kept between calls and nothing is written out. Both reports walk the records in the order given
 * and share the status names, the pooled PSNR and the time format, so a picture reads alike in
 * either. They differ in escaping, and in how they show a missing value: null in JSON, an empty
 * field in CSV.
 */
#include "cli/BatchReport.h"

#include <cmath>
#include <limits>

namespace qvx {
namespace {

std::string JsonString(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        // Where char is signed, a byte from 0x80 up would be negative, pass the test for control
        // characters and index kHex out of range. As unsigned it falls through to the last branch,
        // so UTF-8 text is copied unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte < 0x20) {
            static const char* const kHex = "0123456789abcdef";
            quoted += "\\u00";
            quoted += kHex[byte >> 4];
            quoted += kHex[byte & 15];
        } else {
            quoted += c;
        }
    }
    return quoted + '"';
}

std::string JsonStrings(const std::vector<std::string>& texts) {
    std::string list = "[";
    for (std::size_t k = 0; k < texts.size(); ++k) {
        list.append(k > 0 ? ", " : "").append(JsonString(texts[k]));
    }
    return list + "]";
}

// A PSNR as a JSON value: the string "inf" for equal pictures, JSON having no infinity.
std::string JsonPsnr(double psnr) {
    return std::isinf(psnr) ? "\"inf\"" : FormatPsnr(psnr);
}

// A field quoted when it holds a separator, a quote or a line break.
std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c;
        // A quote inside a quoted field is doubled: a"b is written as "a""b".
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + '"';
}

std::string Joined(const std::vector<std::string>& texts, const char* separator) {
    std::string joined;
    for (std::size_t k = 0; k < texts.size(); ++k) {
        joined.append(k > 0 ? separator : "").append(texts[k]);
    }
    return joined;
}

std::string Milliseconds(double milliseconds) {
    return FormatFixed(milliseconds, 1);
}

// Indexed by the channel number passed to ChannelPsnr; the CSV header names its channel columns in
// the same order.
constexpr const char* kChannelNames[] = {"red", "green", "blue"};

}  // namespace

// Both reports print these words, so changing one changes what readers of the reports must match.
// The return after the switch serves a value outside the enumerators.
const char* PictureStatusName(PictureStatus status) {
    switch (status) {
    case PictureStatus::Ok:
        return "ok";
    case PictureStatus::Failed:
        return "failed";
    case PictureStatus::Skipped:
        return "skipped";
    case PictureStatus::BelowQuality:
        return "below-quality";
    }
    return "failed";
}

// Pools the squared errors of the three channels before taking the logarithm, which is not the
// average of the three channel PSNRs. Sums of 100, 200 and 300 over 200 pixels give a mean of 600
// / 600 = 1, hence about 48.13 dB.
double RgbPsnr(const PictureDifference& difference) {
    const std::uint64_t sum =
        difference.squaredErrorSums[0] + difference.squaredErrorSums[1] + difference.squaredErrorSums[2];
    // Equal pictures leave here, before a mean of zero would be used as a divisor.
    if (sum == 0) {
        return std::numeric_limits<double>::infinity();
    }
    const double mean = static_cast<double>(sum) / (3.0 * static_cast<double>(difference.pixelCount));
    return 10.0 * std::log10(255.0 * 255.0 / mean);
}

// Done and failed are shown even at zero, the other two counts only when above it: "3 encoded, 0
// failed, 1 skipped".
std::string SummaryLine(const BatchCounts& counts, const char* doneWord) {
    std::string line = std::to_string(counts.done) + " " + doneWord + ", " + std::to_string(counts.failed) + " failed";
    if (counts.skipped > 0) {
        line += ", " + std::to_string(counts.skipped) + " skipped";
    }
    if (counts.belowQuality > 0) {
        line += ", " + std::to_string(counts.belowQuality) + " below quality";
    }
    return line;
}

// doneWord becomes a key of the summary object without escaping, so it must be plain text and
// differ from the other keys there.
std::string ReportJson(const std::vector<PictureRecord>& records, const BatchCounts& counts, const char* doneWord,
                       double totalMilliseconds) {
    std::string json = "{\"pictures\": [";
    for (std::size_t k = 0; k < records.size(); ++k) {
        const PictureRecord& record = records[k];
        // The comma goes before each record but the first, as JSON allows none after the last.
        json += k > 0 ? ",\n  {" : "\n  {";
        json += "\"input\": " + JsonString(record.input);
        json += ", \"outputs\": " + JsonStrings(record.outputs);
        json += ", \"width\": " + std::to_string(record.width);
        json += ", \"height\": " + std::to_string(record.height);
        json += ", \"depth\": " + std::to_string(record.depth);
        json += ", \"encoder\": " + (record.encoder.empty() ? std::string("null") : JsonString(record.encoder));
        json += ", \"psnr\": ";
        if (record.difference) {
            json += "{\"rgb\": " + JsonPsnr(RgbPsnr(*record.difference));
            for (int channel = 0; channel < 3; ++channel) {
                json += std::string(", \"") + kChannelNames[channel] +
                        "\": " + JsonPsnr(record.difference->ChannelPsnr(channel));
            }
            json += "}";
        } else {
            json += "null";
        }
        json += ", \"ssim\": " + (record.difference ? FormatFixed(record.difference->ssim, 6) : std::string("null"));
        json += ", \"data_bytes\": " + std::to_string(record.dataBytes);
        json += ", \"time_ms\": " + Milliseconds(record.milliseconds);
        json += ", \"status\": " + JsonString(PictureStatusName(record.status));
        json += ", \"reason\": " + (record.reason.empty() ? std::string("null") : JsonString(record.reason));
        json += ", \"warnings\": " + JsonStrings(record.warnings) + "}";
    }
    json += records.empty() ? "],\n" : "\n],\n";
    json += " \"summary\": {\"" + std::string(doneWord) + "\": " + std::to_string(counts.done) +
            ", \"failed\": " + std::to_string(counts.failed) + ", \"skipped\": " + std::to_string(counts.skipped) +
            ", \"below_quality\": " + std::to_string(counts.belowQuality) +
            ", \"total_ms\": " + Milliseconds(totalMilliseconds) + "}}\n";
    return json;
}

std::string ReportCsv(const std::vector<PictureRecord>& records) {
    std::string csv =
        "input,outputs,width,height,depth,encoder,psnr_rgb,psnr_red,psnr_green,psnr_blue,ssim,data_bytes,"
        "time_ms,status,reason,warnings\n";
    for (const PictureRecord& record : records) {
        // Four commas make five empty fields, the four PSNRs and the SSIM, so a picture without a
        // difference keeps its later columns in line with the header.
        std::string psnr = ",,,,";
        if (record.difference) {
            psnr = FormatPsnr(RgbPsnr(*record.difference));
            for (int channel = 0; channel < 3; ++channel) {
                psnr.append(",").append(FormatPsnr(record.difference->ChannelPsnr(channel)));
            }
            psnr.append(",").append(FormatFixed(record.difference->ssim, 6));
        }
        // The fields must stay in the order of the header above. Lists share one field, outputs
        // joined by ";" and warnings by " | ", and are quoted after joining.
        csv += CsvField(record.input) + "," + CsvField(Joined(record.outputs, ";")) + "," +
               std::to_string(record.width) + "," + std::to_string(record.height) + "," + std::to_string(record.depth) +
               "," + record.encoder + "," + psnr + "," + std::to_string(record.dataBytes) + "," +
               Milliseconds(record.milliseconds) + "," + PictureStatusName(record.status) + "," +
               CsvField(record.reason) + "," + CsvField(Joined(record.warnings, " | ")) + "\n";
    }
    return csv;
}

}  // namespace qvx
