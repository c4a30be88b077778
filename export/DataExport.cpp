/*
 * Turns raw .qvx bytes, a 1,024-byte palette followed by 4-byte cells, into either a .bin
 * container or the text of a C header. ExportData drives it: it checks that the cells use only
 * palette entries that will be kept, re-encodes those entries in the requested form, then writes
 * one of the two layouts around them. The cells pass through unchanged in both. Colour rounding
 * and form numbers come from qvx_decode.h, so the writer and the decoder have to change together.
 */
#include "export/DataExport.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "qvx_decode.h"

namespace qvx {
namespace {

constexpr std::size_t kPaletteBytes = 1024;

// Calls the decoder's own rounding instead of repeating it, so a stored 565 word equals the one
// qvx_entry_rgb565 computes from the same 8-bit colour.
std::uint16_t Word565(const RgbQuad& c) {
    std::uint8_t rgb[3] = {c.red, c.green, c.blue};
    return qvx_rgb565_of(rgb);
}

// Adding 127 before the truncating division rounds to the nearest level: 4 gives 251/255 = 0, 5
// gives 282/255 = 1, and 128 gives 4095/255 = 16.
unsigned Five(std::uint8_t v) {
    return (v * 31u + 127u) / 255u;
}

void AppendLittle(std::vector<std::uint8_t>& bytes, std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// Reads the first count source entries, so qvx must hold at least 4 * count bytes. The result is
// count * form.entryBytes long, the length from which qvx_open_bin works out where the cells
// start.
std::vector<std::uint8_t> PaletteBytes(const std::vector<std::uint8_t>& qvx, const PaletteForm& form, unsigned count,
                                       std::optional<int> keyIndex) {
    std::vector<std::uint8_t> bytes;
    for (unsigned i = 0; i < count; ++i) {
        const std::uint8_t* e = qvx.data() + 4 * i;
        const RgbQuad colour{e[0], e[1], e[2], e[3]};
        // A negative key becomes a huge unsigned number and matches no entry, as does a key at or
        // past count; every entry then stays opaque.
        const std::uint8_t alpha = keyIndex && static_cast<unsigned>(*keyIndex) == i ? 0 : 255;
        const auto entry = EncodePaletteEntry(colour, form, alpha);
        bytes.insert(bytes.end(), entry.begin(), entry.end());
    }
    return bytes;
}

// Puts twelve values on a line. The comma after the last value is legal in a C initializer. The
// range from..from+count must lie inside bytes, as the index is not checked.
std::string HexArray(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t count) {
    std::string text;
    char item[8];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(item, sizeof item, "0x%02X,", bytes[from + i]);
        text += (i % 12 == 0 ? "\n    " : " ");
        text += item;
    }
    return text + "\n";
}

std::string HeaderText(const std::string& name, const std::vector<std::uint8_t>& qvx, int width, int height,
                       const PaletteForm& form, unsigned count, const std::vector<std::uint8_t>& palette,
                       const std::string& version) {
    std::string upper = name;
    // The lambda takes unsigned char because toupper is undefined for negative values other than
    // EOF, which a plain char can hold.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    const std::size_t cellBytes = qvx.size() - kPaletteBytes;
    const std::size_t cells = cellBytes / 4;
    // The generated header declares both arrays extern ahead of the definitions. In C++ a const
    // array otherwise has internal linkage, and other files could not link to it.
    std::ostringstream h;
    h << "/* " << name << ": Color Cell data made by qvx-cli " << version << ".\n"
      << " *\n"
      << " * A picture of " << width << " x " << height << " pixels in " << cells
      << " cells of 4 x 4 pixels, row by row from the top-left.\n"
      << " * " << name << "_palette: " << count << " entries of " << form.entryBytes << " bytes in the palette form "
      << form.name << " (form number " << form.code << ");\n"
      << " *   every entry is stored as bytes, in the order the form names them; 16-bit forms are\n"
      << " *   little-endian words except rgb565be, which is big-endian.\n"
      << " * " << name << "_cells: 4 bytes a cell: the index painted where the mask bit is 0, the index\n"
      << " *   painted where it is 1, then the mask, slots 0..7 and 8..15, slot 0 (top-left pixel) in\n"
      << " *   bit 7 of the first mask byte; slots run down the cell's columns. No field is wider than\n"
      << " *   a byte outside the palette, so the cells have no byte-order question.\n"
      << " * Declared here; defined in the one file that defines " << upper << "_IMPLEMENTATION before\n"
      << " * including this header. qvx_decode.h decodes it with qvx_open_arrays().\n"
      << " */\n"
      << "#ifndef " << upper << "_H\n#define " << upper << "_H\n\n#include <stdint.h>\n\n"
      << "#define " << upper << "_WIDTH " << width << "\n"
      << "#define " << upper << "_HEIGHT " << height << "\n"
      << "#define " << upper << "_CELL_COUNT " << cells << "\n"
      << "#define " << upper << "_PALETTE_FORM " << form.code << "\n"
      << "#define " << upper << "_PALETTE_COUNT " << count << "\n\n"
      << "#ifdef __cplusplus\nextern \"C\" {\n#endif\n"
      << "extern const uint8_t " << name << "_palette[" << palette.size() << "];\n"
      << "extern const uint8_t " << name << "_cells[" << cellBytes << "];\n"
      << "#ifdef __cplusplus\n}\n#endif\n\n"
      << "#ifdef " << upper << "_IMPLEMENTATION\n"
      << "#ifdef __cplusplus\nextern \"C\" {\n#endif\n"
      << "const uint8_t " << name << "_palette[" << palette.size() << "] = {" << HexArray(palette, 0, palette.size())
      << "};\n"
      << "const uint8_t " << name << "_cells[" << cellBytes << "] = {" << HexArray(qvx, kPaletteBytes, cellBytes)
      << "};\n"
      << "#ifdef __cplusplus\n}\n#endif\n"
      << "#endif /* " << upper << "_IMPLEMENTATION */\n\n#endif /* " << upper << "_H */\n";
    return h.str();
}

}  // namespace

// The first entry is the default when a request names no form. The table is static, so pointers
// into it stay valid until the program ends. QVX_FORM_QVX is absent because qvx_open_bin rejects
// it. Each size must equal qvx_form_entry_size for the same code.
const std::vector<PaletteForm>& PaletteForms() {
    static const std::vector<PaletteForm> forms = {
        {"rgb888", QVX_FORM_RGB888, 3},     {"rgba8888", QVX_FORM_RGBA8888, 4}, {"bgra8888", QVX_FORM_BGRA8888, 4},
        {"rgb565", QVX_FORM_RGB565, 2},     {"rgb565be", QVX_FORM_RGB565BE, 2}, {"bgr555", QVX_FORM_BGR555, 2},
        {"argb1555", QVX_FORM_ARGB1555, 2},
    };
    return forms;
}

// The match is exact and case-sensitive; an unknown name gives nullptr.
const PaletteForm* FindPaletteForm(const std::string& name) {
    for (const PaletteForm& form : PaletteForms()) {
        if (name == form.name) {
            return &form;
        }
    }
    return nullptr;
}

// Alpha reaches the output only in the two 8888 forms and argb1555. A form added to the table
// needs its own case here, or it is written as argb1555.
std::vector<std::uint8_t> EncodePaletteEntry(const RgbQuad& c, const PaletteForm& form, std::uint8_t alpha) {
    std::vector<std::uint8_t> bytes;
    switch (form.code) {
    case QVX_FORM_RGB888:
        return {c.red, c.green, c.blue};
    case QVX_FORM_RGBA8888:
        return {c.red, c.green, c.blue, alpha};
    case QVX_FORM_BGRA8888:
        return {c.blue, c.green, c.red, alpha};
    case QVX_FORM_RGB565:
        AppendLittle(bytes, Word565(c), 2);
        return bytes;
    case QVX_FORM_RGB565BE:
        return {static_cast<std::uint8_t>(Word565(c) >> 8), static_cast<std::uint8_t>(Word565(c) & 0xFF)};
    case QVX_FORM_BGR555:
        AppendLittle(bytes, Five(c.blue) << 10 | Five(c.green) << 5 | Five(c.red), 2);
        return bytes;
    default:  // argb1555
        // Alpha shrinks to the top bit, set from 128 up. Pure red gives the word 0xFC00 when
        // opaque, stored as 00 FC, and 0x7C00 with alpha 0.
        AppendLittle(bytes, (alpha >= 128 ? 0x8000u : 0u) | Five(c.red) << 10 | Five(c.green) << 5 | Five(c.blue), 2);
        return bytes;
    }
}

// Encodes the colour and decodes it again through a one-entry image, giving what a target will
// show. In bgr555 a channel of 128 is stored as 16 and returns as 132.
RgbQuad ColourThroughForm(const RgbQuad& colour, const PaletteForm& form) {
    const auto entry = EncodePaletteEntry(colour, form, 255);
    qvx_image image{};
    const std::uint8_t noCells[4] = {};
    // The image keeps only pointers, so entry must outlive the decode below. With a size of 0 x 0,
    // noCells is just a placeholder.
    qvx_open_arrays(&image, 0, 0, form.code, 1, entry.data(), noCells);
    std::uint8_t rgb[3];
    qvx_entry_rgb888(&image, 0, rgb);
    return RgbQuad{rgb[2], rgb[1], rgb[0], colour.reserved};
}

// Makes a C identifier from the file name: "art/my-pic.png" gives "my_pic", "8ball.bin" gives
// "qvx_8ball", and an empty path gives "qvx_".
std::string ExportIdentifierFor(const std::string& path) {
    std::string name = std::filesystem::path(path).stem().string();
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) {
        name = "qvx_" + name;
    }
    return name;
}

// Case is ignored, so "A.H" counts, while "a.hpp" does not. A file named just ".h" has no
// extension to std::filesystem and does not count either.
bool IsHeaderExportPath(const std::string& path) {
    std::string ending = std::filesystem::path(path).extension().string();
    std::transform(ending.begin(), ending.end(), ending.begin(), [](unsigned char c) { return std::tolower(c); });
    return ending == ".h";
}

ExportResult ExportData(const std::vector<std::uint8_t>& qvx, int width, int height, const ExportRequest& request,
                        const std::string& version) {
    ExportResult result;
    const PaletteForm& form = request.form != nullptr ? *request.form : PaletteForms().front();
    const unsigned count = std::clamp(request.colours, 1u, 256u);
    // The subtraction is unsigned, so qvx must hold at least the full palette.
    const std::size_t cellBytes = qvx.size() - kPaletteBytes;
    // Both indices of a cell are checked, even one its mask never selects. An index past the kept
    // entries would decode as black, so the first one found ends the export: with 16 colours, a 20
    // in cell 5 returns cell 5 and index 20 with no data written.
    for (std::size_t cell = 0; cell < cellBytes / 4; ++cell) {
        for (int k = 0; k < 2; ++k) {
            const unsigned index = qvx[kPaletteBytes + 4 * cell + k];
            if (index >= count) {
                result.cellPastColours = cell;
                result.usedIndex = index;
                return result;
            }
        }
    }
    const std::vector<std::uint8_t> palette = PaletteBytes(qvx, form, count, request.keyIndex);
    if (request.header) {
        result.bytes = HeaderText(request.name, qvx, width, height, form, count, palette, version);
        return result;
    }
    // The fields below must keep this order and these widths, 20 bytes in all, because
    // qvx_open_bin reads them at fixed offsets. With 16 rgb565 entries the cells start at 20 + 32
    // = 52.
    std::vector<std::uint8_t> bin = {'Q', 'V', 'X', 'B'};
    AppendLittle(bin, 1, 2);
    bin.push_back(static_cast<std::uint8_t>(form.code));
    bin.push_back(0);
    AppendLittle(bin, static_cast<std::uint32_t>(width), 4);
    AppendLittle(bin, static_cast<std::uint32_t>(height), 4);
    // Two bytes are needed because a full palette's count, 256, does not fit in one.
    AppendLittle(bin, count, 2);
    AppendLittle(bin, 0, 2);
    bin.insert(bin.end(), palette.begin(), palette.end());
    bin.insert(bin.end(), qvx.begin() + kPaletteBytes, qvx.end());
    result.bytes.assign(bin.begin(), bin.end());
    return result;
}

}  // namespace qvx
