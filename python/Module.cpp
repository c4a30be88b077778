// qvx._qvx: the Python binding of libqvx's C interface. The friendly functions (qvx.load,
// qvx.encode and the rest, in qvx/__init__.py) turn numpy arrays, Pillow images and paths into
// the Picture handles below; this file keeps the handles, copies pixels in and out of numpy
// arrays, releases the GIL while the encoder runs and raises qvx.Error with the library's text.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qvx/qvx.h"

namespace py = pybind11;

namespace {

// Raised for every failure the library reports; its text is the library's sentence.
class LibraryError : public std::exception {
public:
    LibraryError(qvx_status status, std::string text) : m_status(status), m_text(std::move(text)) {}
    // The pointer refers to this object's own copy of the text, so it lasts as long as the
    // exception does.
    const char* what() const noexcept override { return m_text.c_str(); }
    qvx_status Status() const { return m_status; }

private:
    qvx_status m_status;
    std::string m_text;
};

// Turns a failed status into an exception, so code after a Check runs only on success. The
// detailed text of the last error is preferred; when it is null or empty, the general sentence for
// the status takes its place.
void Check(qvx_status status) {
    if (status != QVX_OK) {
        const char* detail = qvx_last_error();
        throw LibraryError(status, detail != nullptr && *detail != '\0' ? detail : qvx_strerror(status));
    }
}

// Handles come from the library, so they go back through its destroy function and not through
// delete. The two deleters below do the same for their types.
struct PictureDeleter {
    void operator()(qvx_picture* picture) const { qvx_picture_destroy(picture); }
};
struct CellsDeleter {
    void operator()(qvx_cells* cells) const { qvx_cells_destroy(cells); }
};
struct OptionsDeleter {
    void operator()(qvx_options* options) const { qvx_options_destroy(options); }
};

using Bytes = py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>;

// Owns a library picture through a shared pointer. Copying a Picture copies only the reference, so
// the lists that pybind11 builds for encode_set share the pixels with the Python objects, and the
// handle is destroyed with its last holder.
class Picture {
public:
    explicit Picture(qvx_picture* picture) : m_picture(picture, PictureDeleter{}) {}

    static Picture Load(const std::string& path, bool keepOrientation, bool keepColours) {
        qvx_picture* picture = nullptr;
        // Each option adds its own bit, so both together give the two flags combined and neither
        // gives 0.
        const unsigned flags =
            (keepOrientation ? unsigned{QVX_LOAD_KEEP_ORIENTATION} : 0u) | (keepColours ? unsigned{QVX_LOAD_KEEP_COLOURS} : 0u);
        Check(qvx_picture_load_with(path.c_str(), flags, &picture));
        return Picture(picture);
    }

    // Bytes makes pybind11 convert other element types and layouts to dense uint8 rows in C order
    // before this runs, so only the shape is left to check. A wrong shape raises ValueError, not
    // qvx.Error.
    static Picture FromPixels(const Bytes& pixels) {
        if (pixels.ndim() != 3 || (pixels.shape(2) != 3 && pixels.shape(2) != 4)) {
            throw py::value_error("pixels must be an array of height x width x 3 (RGB) or x 4 (RGBA)");
        }
        const auto format = pixels.shape(2) == 3 ? QVX_PIXELS_RGB8 : QVX_PIXELS_RGBA8;
        qvx_picture* picture = nullptr;
        // numpy puts rows first while the library wants the width first, hence the swapped
        // indices. An array of 480 x 640 x 3 passes width 640, height 480 and a stride of 1920
        // bytes.
        Check(qvx_picture_from_pixels(Side(pixels.shape(1)), Side(pixels.shape(0)), format, pixels.data(),
                                      static_cast<size_t>(pixels.strides(0)), &picture));
        return Picture(picture);
    }

    static Picture FromIndices(const Bytes& indices, const Bytes& palette) {
        if (indices.ndim() != 2) {
            throw py::value_error("indices must be an array of height x width palette indices");
        }
        // The number of dimensions is tested first because shape(1) exists only for a
        // two-dimensional array; the order of the conditions matters.
        if (palette.ndim() != 2 || palette.shape(1) < 3 || palette.shape(1) > 4 || palette.shape(0) < 1 ||
            palette.shape(0) > 256) {
            throw py::value_error("the palette must be an array of 1 to 256 entries x 3 (RGB) or x 4 (RGBA)");
        }
        // A fourth column is each entry's alpha, kept as a PNG's tRNS chunk is.
        const auto count = static_cast<int>(palette.shape(0));
        const auto channels = static_cast<int>(palette.shape(1));
        // At most 256 x 4 = 1024 bytes, so the int product cannot overflow.
        std::vector<std::uint8_t> entries(static_cast<std::size_t>(count * channels));
        for (int i = 0; i < count; ++i) {
            for (int c = 0; c < channels; ++c) {
                // Entries are packed one after another: with four channels, the alpha of entry 2
                // lands at 4 * 2 + 3 = 11.
                entries[static_cast<std::size_t>(channels * i + c)] = palette.at(i, c);
            }
        }
        qvx_picture* picture = nullptr;
        const int width = Side(indices.shape(1));
        const int height = Side(indices.shape(0));
        const auto stride = static_cast<size_t>(indices.strides(0));
        // The palette's width picks the function, because the count passed on is in entries and
        // says nothing about whether each takes three bytes or four.
        if (channels == 4) {
            Check(
                qvx_picture_from_indices_rgba(width, height, indices.data(), stride, entries.data(), count, &picture));
        } else {
            Check(qvx_picture_from_indices(width, height, indices.data(), stride, entries.data(), count, &picture));
        }
        return Picture(picture);
    }

    int Width() const { return qvx_picture_width(Get()); }
    int Height() const { return qvx_picture_height(Get()); }
    // This and HasAlpha compare the same natural format, so at most one of them is true. A
    // palettised picture therefore reports no alpha here even if its palette entries carry some;
    // PaletteAlpha gives those.
    bool Palettised() const { return qvx_picture_natural_format(Get()) == QVX_PIXELS_INDEX8; }
    bool HasAlpha() const { return qvx_picture_natural_format(Get()) == QVX_PIXELS_RGBA8; }

    // The pixels as height x width x channels (RGB, or RGBA with alpha true).
    py::array_t<std::uint8_t> Pixels(bool alpha) const {
        const py::ssize_t channels = alpha ? 4 : 3;
        py::array_t<std::uint8_t> pixels({py::ssize_t{Height()}, py::ssize_t{Width()}, channels});
        // The library writes straight into the new array, using numpy's own row stride: 400 bytes
        // for a picture 100 pixels wide with alpha, 300 without. If the call fails, the exception
        // drops the array.
        Check(qvx_picture_get_pixels(Get(), alpha ? QVX_PIXELS_RGBA8 : QVX_PIXELS_RGB8, pixels.mutable_data(),
                                     static_cast<size_t>(pixels.strides(0))));
        return pixels;
    }

    // One byte for each pixel, with no third dimension. FromIndices accepts an array of this
    // shape.
    py::array_t<std::uint8_t> Indices() const {
        py::array_t<std::uint8_t> indices({py::ssize_t{Height()}, py::ssize_t{Width()}});
        Check(qvx_picture_get_pixels(Get(), QVX_PIXELS_INDEX8, indices.mutable_data(),
                                     static_cast<size_t>(indices.strides(0))));
        return indices;
    }

    // The array has 256 rows whatever number of colours the picture uses, because the library is
    // given no size and needs room for the full table.
    py::array_t<std::uint8_t> Palette() const {
        py::array_t<std::uint8_t> palette({py::ssize_t{256}, py::ssize_t{3}});
        Check(qvx_picture_get_palette(Get(), palette.mutable_data()));
        return palette;
    }

    py::array_t<std::uint8_t> PaletteAlpha() const {
        py::array_t<std::uint8_t> alpha(py::ssize_t{256});
        Check(qvx_picture_get_palette_alpha(Get(), alpha.mutable_data()));
        return alpha;
    }

    void Save(const std::string& path) const { Check(qvx_picture_save(Get(), path.c_str())); }

    double Psnr(const Picture& reference) const {
        double psnr = 0.0;
        Check(qvx_picture_psnr(Get(), reference.Get(), &psnr));
        return psnr;
    }

    // Lends the handle without giving up ownership; a caller must neither destroy it nor keep it
    // beyond the life of the last Picture that shares it.
    qvx_picture* Get() const { return m_picture.get(); }

private:
    // Tests the range while the value is still a py::ssize_t, since narrowing to int first could
    // turn a huge side into a plausible one. Empty arrays, with a side of 0, are refused too. 2^28
    // is 268435456, which fits an int.
    static int Side(py::ssize_t side) {
        if (side <= 0 || side > (1 << 28)) {
            throw py::value_error("a picture's width and height must be from 1 to 2^28 pixels");
        }
        return static_cast<int>(side);
    }

    std::shared_ptr<qvx_picture> m_picture;
};

// Shares its handle between copies in the same way as Picture. The key index lives in the handle,
// so setting it through one copy shows in the others.
class Cells {
public:
    explicit Cells(qvx_cells* cells) : m_cells(cells, CellsDeleter{}) {}

    static Cells Read(const std::string& path, int width, int height, int keyIndex) {
        qvx_cells* made = nullptr;
        Check(qvx_cells_read(path.c_str(), width, height, &made));
        // Wrapped before the key index is set, so that a refused index, which makes the next Check
        // throw, still destroys the new handle.
        Cells cells(made);
        Check(qvx_cells_set_key_index(made, keyIndex));
        return cells;
    }

    static Cells FromData(const py::bytes& data, int width, int height, int keyIndex) {
        // A view into the Python object's own buffer, not a copy; data keeps that buffer alive for
        // the length of the call.
        const std::string_view bytes = data;
        qvx_cells* made = nullptr;
        Check(qvx_cells_from_data(bytes.data(), bytes.size(), width, height, &made));
        Cells cells(made);
        Check(qvx_cells_set_key_index(made, keyIndex));
        return cells;
    }

    int Width() const { return qvx_cells_width(Get()); }
    int Height() const { return qvx_cells_height(Get()); }

    // The library uses a negative number for no key, which becomes None here, and SetKeyIndex
    // turns None back into -1. Index 0 is a real entry, so the test has to be >= 0.
    std::optional<int> KeyIndex() const {
        const int key = qvx_cells_key_index(Get());
        return key >= 0 ? std::optional<int>(key) : std::nullopt;
    }
    void SetKeyIndex(std::optional<int> key) { Check(qvx_cells_set_key_index(Get(), key.value_or(-1))); }

    py::array_t<std::uint8_t> Palette() const {
        py::array_t<std::uint8_t> palette({py::ssize_t{256}, py::ssize_t{4}});
        Check(qvx_cells_get_palette(Get(), palette.mutable_data()));
        return palette;
    }

    py::bytes Data() const {
        // The size is asked for first so that the buffer is exactly as large as the data;
        // py::bytes then makes its own copy of it.
        std::string bytes(qvx_cells_data_size(Get()), '\0');
        Check(qvx_cells_get_data(Get(), reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()));
        return py::bytes(bytes);
    }

    // The result is a Picture with its own handle and goes through the same accessors as a loaded
    // one.
    Picture Decode() const {
        qvx_picture* picture = nullptr;
        Check(qvx_cells_decode(Get(), &picture));
        return Picture(picture);
    }

    void Save(const std::string& path) const { Check(qvx_cells_save(Get(), path.c_str())); }

    void Export(const std::string& path, int form) const {
        Check(qvx_cells_export(Get(), path.c_str(), static_cast<qvx_palette_form>(form)));
    }

    qvx_cells* Get() const { return m_cells.get(); }

private:
    std::shared_ptr<qvx_cells> m_cells;
};

// The progress callable, called with the GIL taken again; an exception it raises cancels the
// encode and is raised again once the encoder has returned.
struct ProgressRelay {
    py::object callable;
    // Filled only when the callable raised; EncodePictures looks here before it looks at the
    // library's status.
    std::optional<py::error_already_set> raised;

    // A static function because the library takes a plain function pointer; data carries the
    // address of the relay that EncodePictures registered.
    static int Call(double fraction, void* data) {
        auto* relay = static_cast<ProgressRelay*>(data);
        // EncodePictures has released the GIL, and it must be held before any Python object is
        // touched. It stays held through the catch block, where the error is moved.
        py::gil_scoped_acquire acquire;
        try {
            const py::object answer = relay->callable(fraction);
            // A callable that returns nothing, such as one that only prints, lets the encode go
            // on, as does a true value. A false one returns 0, which asks the encoder to stop.
            return answer.is_none() || py::cast<bool>(answer) ? 1 : 0;
        } catch (py::error_already_set& error) {
            // A C++ exception must not travel through the library's C interface, so it is parked
            // here and 0 is returned in its place.
            relay->raised.emplace(std::move(error));
            return 0;
        }
    }
};

// The encoder's settings, set one by one from qvx.encode's arguments.
class Options {
public:
    // The handle is stored only after the Check, so an Options object that exists always has one.
    Options() {
        qvx_options* made = nullptr;
        Check(qvx_options_create(&made));
        m_options.reset(made);
    }

    void SetEncoder(bool fitPalette) {
        Check(qvx_options_set_encoder(Get(), fitPalette ? QVX_ENCODER_FITTED : QVX_ENCODER_STANDARD));
    }
    // Negative counts are refused here with ValueError; 0 passes through and stands for one thread
    // per processor.
    void SetThreads(int threads) {
        if (threads < 0) {
            throw py::value_error("threads must be 0 (one per processor) or more");
        }
        Check(qvx_options_set_threads(Get(), threads));
    }
    void SetCrop(bool crop) { Check(qvx_options_set_crop(Get(), crop ? 1 : 0)); }
    void SetDither(double amount) { Check(qvx_options_set_dither(Get(), amount)); }
    void SetEffort(int effort) { Check(qvx_options_set_effort(Get(), effort)); }
    void SetPerceptual(bool perceptual) { Check(qvx_options_set_perceptual(Get(), perceptual ? 1 : 0)); }
    void SetTransparency(int mode) { Check(qvx_options_set_transparency(Get(), static_cast<qvx_transparency>(mode))); }
    void SetFlattenColour(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
        Check(qvx_options_set_flatten_colour(Get(), red, green, blue));
    }
    void SetKey(int index, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
        Check(qvx_options_set_key(Get(), index, red, green, blue));
    }
    void SetColours(int colours) { Check(qvx_options_set_colours(Get(), colours)); }
    // Bytes guarantees dense rows, so with three columns the data is a plain run of red, green,
    // blue, and the row count is the number of entries: a 16 x 3 array passes 16.
    void SetPalette(const Bytes& palette) {
        if (palette.ndim() != 2 || palette.shape(1) != 3) {
            throw py::value_error("a palette must be an array of 1 to 256 entries x 3 (RGB)");
        }
        Check(qvx_options_set_palette(Get(), palette.data(), static_cast<int>(palette.shape(0))));
    }
    void SetPaletteFile(const std::string& path) { Check(qvx_options_set_palette_file(Get(), path.c_str())); }
    void SetKeepEntries(int keep) { Check(qvx_options_set_keep_entries(Get(), keep)); }

    qvx_options* Get() const { return m_options.get(); }

private:
    // Unlike the shared handles above, this one has a single owner, so an Options object cannot be
    // copied and is passed by reference.
    std::unique_ptr<qvx_options, OptionsDeleter> m_options;
};

// Encodes one picture, or a set with one palette, with the GIL released meanwhile.
std::vector<Cells> EncodePictures(const std::vector<Picture>& pictures, const Options& options,
                                  const py::object& progress, bool shared) {
    // Lives on this function's stack, and the library is handed its address, so it must stay in
    // place until the encoder has returned and the callback has been removed.
    ProgressRelay relay{progress, std::nullopt};
    Check(qvx_options_set_progress(options.Get(), progress.is_none() ? nullptr : &ProgressRelay::Call, &relay));
    // Collected while the GIL is still held. The pictures vector keeps its share of each handle,
    // so they stay alive even if Python drops its own objects during the encode.
    std::vector<const qvx_picture*> handles;
    for (const Picture& picture : pictures) {
        handles.push_back(picture.Get());
    }
    // Starts as nulls so that, after a failed or cancelled encode, slots that were never filled
    // can be told from real handles.
    std::vector<qvx_cells*> made(handles.size(), nullptr);
    qvx_status status = QVX_OK;
    {
        // Other Python threads run while the encoder works.
        py::gil_scoped_release release;
        // Nothing in this block may touch a Python object. The status is only stored; turning it
        // into an exception waits until the GIL is back.
        status = shared ? qvx_encode_set(handles.data(), handles.size(), options.Get(), made.data())
                        : qvx_encode(handles.at(0), options.Get(), made.data());
    }
    std::vector<Cells> cells;
    // Handles are wrapped before any of the throws below, so results of an encode that ended in an
    // error are destroyed with the vector.
    for (qvx_cells* one : made) {
        if (one != nullptr) {
            cells.emplace_back(one);
        }
    }
    // The registration sits in the options handle, which outlives this call, so it is cleared
    // before the relay goes out of scope.
    Check(qvx_options_set_progress(options.Get(), nullptr, nullptr));
    // Comes before the status check: an exception from the callable also makes the encode end
    // early, and the user should see the original exception, not the cancellation it caused.
    if (relay.raised) {
        throw std::move(*relay.raised);
    }
    Check(status);
    return cells;
}

// Wraps the one picture in a list, so single and shared encodes use the same handling of progress,
// GIL and errors.
Cells Encode(const Picture& picture, const Options& options, const py::object& progress) {
    return EncodePictures({picture}, options, progress, false).at(0);
}

std::vector<Cells> EncodeSet(const std::vector<Picture>& pictures, const Options& options, const py::object& progress) {
    // An empty list gives an empty result without calling the library or the progress callable.
    if (pictures.empty()) {
        return {};
    }
    return EncodePictures(pictures, options, progress, true);
}

}  // namespace

PYBIND11_MODULE(_qvx, m) {
    m.doc() = "The compiled part of qvx: handles of libqvx. Use the functions of the qvx package.";

    // Static because the translator below has no captures and so can only reach objects of static
    // storage. Python sees the class as a subclass of RuntimeError.
    static py::exception<LibraryError> error(m, "Error", PyExc_RuntimeError);
    // Any exception other than LibraryError leaves this function again through the rethrow, and
    // pybind11 then offers it to its other translators; that is how ValueError still arrives as
    // itself.
    py::register_exception_translator([](std::exception_ptr raised) {
        try {
            if (raised) {
                std::rethrow_exception(raised);
            }
        } catch (const LibraryError& failure) {
            py::object instance = py::reinterpret_borrow<py::object>(error.ptr())(failure.what());
            // The instance is built by hand so that it can carry the numeric status next to the
            // text, which lets Python code tell failures apart without reading the sentence.
            instance.attr("status") = static_cast<int>(failure.Status());
            PyErr_SetObject(error.ptr(), instance.ptr());
        }
    });

    m.def("library_version", &qvx_version, "The version of libqvx the module runs on.");

    py::class_<Picture>(m, "Picture", "A picture held by libqvx.")
        .def_static("load", &Picture::Load, py::arg("path"), py::arg("keep_orientation") = false,
                    py::arg("keep_colours") = false, "Loads a picture file.")
        .def_static("from_pixels", &Picture::FromPixels, py::arg("pixels"),
                    "A picture from an array of height x width x 3 (RGB) or x 4 (RGBA) bytes.")
        .def_static("from_indices", &Picture::FromIndices, py::arg("indices"), py::arg("palette"),
                    "A palettised picture from height x width indices and 1 to 256 palette entries.")
        .def_property_readonly("width", &Picture::Width)
        .def_property_readonly("height", &Picture::Height)
        .def_property_readonly("palettised", &Picture::Palettised)
        .def_property_readonly("has_alpha", &Picture::HasAlpha)
        .def("pixels", &Picture::Pixels, py::arg("alpha") = false, "The pixels, RGB or RGBA.")
        .def("indices", &Picture::Indices, "The palette index of every pixel of a palettised picture.")
        .def("palette", &Picture::Palette, "The 256 palette entries, RGB.")
        .def("palette_alpha", &Picture::PaletteAlpha, "The alpha of the 256 palette entries (255 for none).")
        .def("save", &Picture::Save, py::arg("path"), "Writes a PNG (name ending in .png) or a BMP.")
        .def("psnr", &Picture::Psnr, py::arg("reference"), "PSNR in dB against a picture of the same size.");

    // Has no constructor for Python: instances come from the encode functions, read_cells and
    // cells_from_data. key_index is its only writable property.
    py::class_<Cells>(m, "Cells", "The Color Cell data of one picture: its palette and its cells.")
        .def_property_readonly("width", &Cells::Width, "The picture's width in pixels.")
        .def_property_readonly("height", &Cells::Height, "The picture's height in pixels.")
        .def_property_readonly("palette", &Cells::Palette,
                               "The 256 palette entries as a 256 x 4 uint8 array: red, green, blue, alpha.")
        .def_property_readonly("data", &Cells::Data, "The bytes of the .qvx file: the palette, then the cells.")
        .def_property("key_index", &Cells::KeyIndex, &Cells::SetKeyIndex,
                      "The palette entry that stands for transparent pixels, or None. Its alpha is 0 in\n"
                      "palette and in decode(alpha=True). The .qvx file has no room for it: set it on\n"
                      "cells read from a file (qvx.read(..., key_index=N) does) as qvx-cli decode\n"
                      "--key-index N does.")
        .def("_decoded_picture", &Cells::Decode)
        .def("_save", &Cells::Save, py::arg("path"))
        .def("_export", &Cells::Export, py::arg("path"), py::arg("form"))
        .def("__repr__", [](const Cells& cells) {
            return "<qvx.Cells " + std::to_string(cells.Width()) + "x" + std::to_string(cells.Height()) + ">";
        });

    py::class_<Options>(m, "Options", "The settings of an encode.")
        .def(py::init<>())
        .def("set_encoder", &Options::SetEncoder, py::arg("fit_palette"))
        .def("set_threads", &Options::SetThreads, py::arg("threads"))
        .def("set_crop", &Options::SetCrop, py::arg("crop"))
        .def("set_dither", &Options::SetDither, py::arg("amount"))
        .def("set_effort", &Options::SetEffort, py::arg("effort"))
        .def("set_perceptual", &Options::SetPerceptual, py::arg("perceptual"))
        .def("set_transparency", &Options::SetTransparency, py::arg("mode"))
        .def("set_flatten_colour", &Options::SetFlattenColour, py::arg("red"), py::arg("green"), py::arg("blue"))
        .def("set_key", &Options::SetKey, py::arg("index"), py::arg("red"), py::arg("green"), py::arg("blue"))
        .def("set_colours", &Options::SetColours, py::arg("colours"))
        .def("set_palette", &Options::SetPalette, py::arg("palette"))
        .def("set_palette_file", &Options::SetPaletteFile, py::arg("path"))
        .def("set_keep_entries", &Options::SetKeepEntries, py::arg("keep"));

    // The progress argument has no default, so a caller without a callable passes None, which
    // registers no callback.
    m.def("encode_picture", &Encode, py::arg("picture"), py::arg("options"), py::arg("progress"),
          "Encodes a Picture, the GIL released meanwhile.");
    m.def("encode_set", &EncodeSet, py::arg("pictures"), py::arg("options"), py::arg("progress"),
          "Encodes Pictures with one shared palette, the GIL released meanwhile.");
    // Here key_index is a plain integer and None is not accepted; -1 means no key, as in
    // SetKeyIndex.
    m.def("read_cells", &Cells::Read, py::arg("path"), py::arg("width"), py::arg("height"), py::arg("key_index"));
    m.def("cells_from_data", &Cells::FromData, py::arg("data"), py::arg("width"), py::arg("height"),
          py::arg("key_index"));
}
