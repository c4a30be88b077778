"""Color Cell encoding for Python pipelines, on libqvx.

A picture is cut into cells of 4 x 4 pixels; each cell becomes two indices into a palette of
256 colours and a 16-bit mask that picks one of the two for each pixel: four bytes a cell.

    import qvx
    cells = qvx.encode("photo.png")            # or a numpy array, or a Pillow image
    cells.save("photo.qvx")
    print(cells.psnr("photo.png"))            # how close the decoded picture is, in dB
    again = qvx.read("photo.qvx", cells.width, cells.height)

Pictures come in as numpy arrays (height x width x 3 RGB or x 4 RGBA, uint8), as Pillow
images, as paths of picture files (BMP, PNG, GIF, JPEG, TIFF, WebP, AVIF, HEIC), or as a
palettised pair (indices, palette). Failures raise qvx.Error with the library's sentence.
"""

import os as _os

import numpy as _np

from . import _qvx
from ._qvx import Cells, Error

__all__ = ["Cells", "Error", "load", "encode", "encode_many", "read", "from_data", "PALETTE_FORMS", "__version__"]

__version__ = _qvx.library_version()

# Pillow is optional: without it, Pillow images are simply never passed in.
try:
    from PIL import Image as _PilImage
except ImportError:  # pragma: no cover - Pillow is a recommendation, not a need
    _PilImage = None


def _from_pillow(image):
    if image.mode == "P":
        palette = _np.asarray(image.getpalette() or [], dtype=_np.uint8).reshape(-1, 3)[:256]
        transparency = image.info.get("transparency")
        if transparency is not None:
            # A PNG's tRNS chunk (bytes, one per entry) or a GIF's transparent entry (its index).
            alpha = _np.full(len(palette), 255, dtype=_np.uint8)
            if isinstance(transparency, int):
                if transparency < len(alpha):
                    alpha[transparency] = 0
            else:
                given = _np.frombuffer(bytes(transparency), dtype=_np.uint8)[: len(alpha)]
                alpha[: len(given)] = given
            palette = _np.concatenate([palette, alpha[:, None]], axis=1)
        return _qvx.Picture.from_indices(_np.asarray(image, dtype=_np.uint8), palette)
    if image.mode == "L":
        # A grey picture is palettised with an even grey ramp, as picture files of it load.
        ramp = _np.repeat(_np.arange(256, dtype=_np.uint8)[:, None], 3, axis=1)
        return _qvx.Picture.from_indices(_np.asarray(image, dtype=_np.uint8), ramp)
    if image.mode not in ("RGB", "RGBA"):
        has_alpha = "A" in image.getbands() or "transparency" in image.info
        image = image.convert("RGBA" if has_alpha else "RGB")
    return _qvx.Picture.from_pixels(_np.asarray(image, dtype=_np.uint8))


def _picture(source):
    """Turns anything encode accepts into a libqvx picture."""
    if isinstance(source, _qvx.Picture):
        return source
    if isinstance(source, (str, bytes, _os.PathLike)):
        return _qvx.Picture.load(_os.fsdecode(source))
    if isinstance(source, tuple):
        if len(source) != 2:
            raise ValueError("a palettised picture is given as the pair (indices, palette)")
        return _qvx.Picture.from_indices(_uint8_array(source[0], "indices"), _uint8_array(source[1], "palette"))
    if _PilImage is not None and isinstance(source, _PilImage.Image):
        return _from_pillow(source)
    if isinstance(source, _np.ndarray):
        pixels = _uint8_array(source, "pixels")
        if pixels.ndim == 2:
            raise ValueError("a 2-D array holds indices: pass (indices, palette) for a palettised picture")
        return _qvx.Picture.from_pixels(pixels)
    raise TypeError(
        "a picture is a numpy array, a Pillow image, a path or (indices, palette), not " + type(source).__name__
    )


def _uint8_array(value, what):
    array = _np.asarray(value)
    if array.dtype != _np.uint8:
        raise TypeError(f"{what} must be uint8, not {array.dtype}")
    return array


def _as_array(picture):
    if picture.palettised:
        alpha = picture.palette_alpha()
        if _np.all(alpha == 255):
            return picture.indices(), picture.palette()
        # The entries' alpha (a PNG's tRNS chunk, a GIF's transparent colour) as a fourth column.
        return picture.indices(), _np.concatenate([picture.palette(), alpha[:, None]], axis=1)
    return picture.pixels(alpha=picture.has_alpha)


def load(path, *, keep_orientation=False, keep_colours=False):
    """Loads a picture file as numpy arrays.

    Returns a height x width x 3 (RGB) uint8 array, height x width x 4 (RGBA) for a picture
    with transparency, or for a palettised picture the pair (indices, palette): height x width
    indices and the 256 x 3 palette (RGB), or 256 x 4 (RGBA) when the file makes some entries
    transparent (a PNG's tRNS chunk, a GIF's transparent colour). Any of them can be passed to
    encode(), which keys the transparent pixels as it does those of the file.

    The picture is turned the way its file's orientation (EXIF) says and its colours are
    converted from the file's colour profile to sRGB, as qvx-cli does; keep_orientation and
    keep_colours leave them as stored.
    """
    picture = _qvx.Picture.load(_os.fsdecode(path), keep_orientation, keep_colours)
    return _as_array(picture)


_TRANSPARENCY = {"key": 0, "flatten": 1, "ignore": 2}


def _colour(value, what):
    try:
        red, green, blue = (int(c) for c in value)
    except (TypeError, ValueError):
        raise ValueError(f"{what} is a colour (red, green, blue), not {value!r}") from None
    if not all(0 <= c <= 255 for c in (red, green, blue)):
        raise ValueError(f"{what} has channels from 0 to 255, not {value!r}")
    return red, green, blue


def _given_palette(palette):
    """A palette given as an array or list of entries, as a uint8 array of N x 3."""
    array = _np.asarray(palette)
    if array.dtype != _np.uint8:
        if array.dtype.kind not in "iu" or array.size == 0 or array.min() < 0 or array.max() > 255:
            raise TypeError("palette must hold whole numbers from 0 to 255 (uint8), or be a palette file's path")
        array = array.astype(_np.uint8)
    if array.ndim != 2 or array.shape[1] not in (3, 4) or not 1 <= array.shape[0] <= 256:
        raise ValueError("palette must be 1 to 256 entries x 3 (RGB), not of shape " + str(array.shape))
    return _np.ascontiguousarray(array[:, :3])


def _options(fit_palette, threads, crop, dither, effort, perceptual, transparency, key_index, key_colour, flatten_colour, colours,
             palette, keep_entries):
    options = _qvx.Options()
    options.set_encoder(bool(fit_palette))
    options.set_threads(int(threads))
    options.set_crop(bool(crop))
    options.set_dither(float(dither))
    options.set_effort(int(effort))
    options.set_perceptual(bool(perceptual))
    if transparency not in _TRANSPARENCY:
        raise ValueError(f"transparency is 'key', 'flatten' or 'ignore', not {transparency!r}")
    options.set_transparency(_TRANSPARENCY[transparency])
    options.set_flatten_colour(*_colour(flatten_colour, "flatten_colour"))
    options.set_key(int(key_index), *_colour(key_colour, "key_colour"))
    options.set_colours(int(colours))
    if palette is not None:
        if isinstance(palette, (str, bytes, _os.PathLike)):
            options.set_palette_file(_os.fsdecode(palette))
        else:
            options.set_palette(_given_palette(palette))
    if keep_entries is not None:
        options.set_keep_entries(int(keep_entries))
    return options


def encode(
    picture,
    fit_palette=True,
    *,
    threads=0,
    crop=False,
    dither=0.0,
    effort=5,
    perceptual=False,
    progress=None,
    transparency="key",
    key_index=0,
    key_colour=(255, 0, 255),
    flatten_colour=(255, 255, 255),
    colours=256,
    palette=None,
    keep_entries=None,
):
    """Encodes a picture into Color Cell data and returns its Cells.

    picture        a numpy array (height x width x 3 RGB or x 4 RGBA, uint8), a Pillow image,
                   the path of a picture file, or the pair (indices, palette) of a palettised
                   picture (palette N x 3, or N x 4 with each entry's alpha).
    fit_palette    True (the default) fits a palette of 256 colours to the cells, for a
                   picture of any depth; False uses the standard encoder, which keeps the
                   palette of a palettised picture and is much faster.
    threads        threads of the fitted encoder; 0 takes one per processor. The result is
                   the same for any count.
    crop           drop the last 1 to 3 columns and rows of a picture whose sides are not
                   multiples of 4, instead of refusing it.
    dither         error diffusion in a last pass of the fitted encoder: the share of each
                   pixel's colour error passed to its neighbours, 0 (none) to 1. It does not
                   go with a key, fewer colours or a given palette.
    effort         how hard the fitted encoder searches, 1 (fastest) to 9 (best); 5 is the
                   default, as in qvx-cli --effort.
    perceptual     fit in the Oklab colour space instead of RGB (qvx-cli --perceptual): a
                   higher SSIM for a lower PSNR. It does not go with dither.
    progress       called now and then with the fraction done (0 to 1); returning False
                   cancels the encode, which then raises qvx.Error.

    The fitted encoder's palette rules (qvx-cli --transparency, --key-index, --key-colour,
    --colours, --palette, --keep-entries); the standard encoder takes only their defaults:
    transparency   'key' (the default): pixels with alpha below 128 are all painted with one
                   entry, the key, and no other pixel is; the result's key_index names it.
                   'flatten': every pixel is composited over flatten_colour first.
                   'ignore': alpha is left out.
    key_index      the key's entry, 0 to colours - 1 (default 0).
    key_colour     the key's colour as (red, green, blue), by default (255, 0, 255).
    flatten_colour the colour behind the picture under 'flatten', by default white.
    colours        fit at most this many entries, 2 to 256: entries 0 to colours - 1, the
                   rest black and unused.
    palette        encode against a given palette: an array or list of 1 to 256 entries
                   (red, green, blue), or the path of a palette file (.qvx, .gpl, .pal, or a
                   palettised PNG, GIF or BMP). Cells pick pairs of its entries.
    keep_entries   with palette: keep its first keep_entries entries as given and fit the
                   others below colours.

    The GIL is released while the encoder runs. The bytes are those qvx-cli encode writes for
    the same picture and options. Raises qvx.Error when the library refuses the picture (for
    instance a side that is not a multiple of 4) or the rules (a key_index not below colours),
    TypeError or ValueError for input of the wrong kind.
    """
    options = _options(fit_palette, threads, crop, dither, effort, perceptual, transparency, key_index, key_colour, flatten_colour,
                       colours, palette, keep_entries)
    return _qvx.encode_picture(_picture(picture), options, progress)


def encode_many(pictures, shared_palette=True, fit_palette=True, **options):
    """Encodes a set of pictures and returns their Cells, in the same order.

    Each picture is anything encode() takes, and options are encode()'s keyword arguments.
    With shared_palette=True (the default) one palette is fitted to the cells of all the
    pictures together (each cell weighted as in one picture) and every picture is encoded
    with it, as qvx-cli encode --fit-palette --shared-palette does: the same set in any order
    gives the same palette and bytes, and a set of one is encode(). This needs the fitted
    encoder and does not go with dither. With shared_palette=False each picture is encoded on
    its own, as encode() does.
    """
    pictures = list(pictures)
    if not shared_palette:
        return [encode(picture, fit_palette, **options) for picture in pictures]
    progress = options.pop("progress", None)
    settings = {
        "threads": 0, "crop": False, "dither": 0.0, "effort": 5, "perceptual": False, "transparency": "key", "key_index": 0,
        "key_colour": (255, 0, 255), "flatten_colour": (255, 255, 255), "colours": 256, "palette": None,
        "keep_entries": None,
    }
    unknown = set(options) - set(settings)
    if unknown:
        raise TypeError("encode_many() got unexpected keyword arguments: " + ", ".join(sorted(unknown)))
    settings.update(options)
    built = _options(fit_palette, **settings)
    return _qvx.encode_set([_picture(picture) for picture in pictures], built, progress)


def _key(key_index):
    return -1 if key_index is None else int(key_index)


def read(path, width, height, key_index=None):
    """Reads a .qvx file of a picture of width x height pixels into Cells.

    The file has no header, so the size must be given; a file whose length is not that of the
    size's data raises qvx.Error. Nor has it room for a transparent key: key_index names the
    entry that stands for transparent pixels (as qvx-cli decode --key-index does), which
    decode(alpha=True) and the palette then show with alpha 0.
    """
    return _qvx.read_cells(_os.fsdecode(path), int(width), int(height), _key(key_index))


def from_data(data, width, height, key_index=None):
    """Cells from the bytes of a .qvx file of a picture of width x height pixels, with
    key_index as read() takes it."""
    return _qvx.cells_from_data(bytes(data), int(width), int(height), _key(key_index))


def _decode(self, alpha=False):
    """The picture a decoder shows, as a height x width x 3 (RGB) uint8 array, or x 4 with
    alpha=True, in which the key's pixels (see key_index) have alpha 0 and the others 255."""
    return self._decoded_picture().pixels(alpha=alpha)


def _decode_indices(self):
    """The decoded picture as the pair (indices, palette): height x width palette indices and
    the 256 x 3 palette (RGB)."""
    picture = self._decoded_picture()
    return picture.indices(), picture.palette()


def _psnr(self, source):
    """PSNR in dB of the decoded picture against a source picture of the same size (anything
    encode() takes), over red, green and blue (and alpha when the source has it); inf when
    they are equal. Cells with a transparent key, against a source with transparency, are
    measured over the source's pixels with alpha 128 or more only, as qvx-cli encode -v does."""
    return self._decoded_picture().psnr(_picture(source))




def _save_picture(self, path):
    """Writes the decoded picture as a PNG (a name ending in .png) or a BMP, as qvx-cli decode
    does: a PNG keeps the key transparent (a tRNS chunk); a BMP shows the key's colour."""
    self._decoded_picture().save(_os.fsdecode(path))


def _save(self, path):
    """Writes the .qvx file (a str or path-like name); an earlier file of the name is replaced
    only once the new one is written in full."""
    self._save(_os.fsdecode(path))


# The palette forms of export files, with their numbers in qvx_decode.h.
PALETTE_FORMS = ("rgb888", "rgba8888", "bgra8888", "rgb565", "rgb565be", "bgr555", "argb1555")


def _export(self, path, palette_form="rgb888"):
    """Writes the cells for a target as qvx-cli export does: a C header (a name ending in .h,
    its arrays named after the file) or the documented container (.bin), with the 256 palette
    entries in palette_form, one of qvx.PALETTE_FORMS. qvx_decode.h reads either."""
    if palette_form not in PALETTE_FORMS:
        raise ValueError(f"palette_form is one of {', '.join(PALETTE_FORMS)}, not {palette_form!r}")
    self._export(_os.fsdecode(path), PALETTE_FORMS.index(palette_form))


Cells.decode = _decode
Cells.export = _export
Cells.save = _save
Cells.save_picture = _save_picture
Cells.decode_indices = _decode_indices
Cells.psnr = _psnr
