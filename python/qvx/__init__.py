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
        palette = _np.asarray(image.getpalette() or [], dtype=_np.uint8).reshape(-1, 3)
        return _qvx.Picture.from_indices(_np.asarray(image, dtype=_np.uint8), palette[:256])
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
        return picture.indices(), picture.palette()
    return picture.pixels(alpha=picture.has_alpha)


def load(path, *, keep_orientation=False, keep_colours=False):
    """Loads a picture file as numpy arrays.

    Returns a height x width x 3 (RGB) uint8 array, height x width x 4 (RGBA) for a picture
    with transparency, or for a palettised picture the pair (indices, palette): height x width
    indices and the 256 x 3 palette (RGB). Any of them can be passed to encode().

    The picture is turned the way its file's orientation (EXIF) says and its colours are
    converted from the file's colour profile to sRGB, as qvx-cli does; keep_orientation and
    keep_colours leave them as stored.
    """
    picture = _qvx.Picture.load(_os.fsdecode(path), keep_orientation, keep_colours)
    return _as_array(picture)


def encode(picture, fit_palette=True, *, threads=0, crop=False, dither=0.0, progress=None):
    """Encodes a picture into Color Cell data and returns its Cells.

    picture      a numpy array (height x width x 3 RGB or x 4 RGBA, uint8), a Pillow image,
                 the path of a picture file, or the pair (indices, palette) of a palettised
                 picture.
    fit_palette  True (the default) fits a palette of 256 colours to the cells, for a picture
                 of any depth; False uses the standard encoder, which keeps the palette of a
                 palettised picture and is much faster.
    threads      threads of the fitted encoder; 0 takes one per processor. The result is the
                 same for any count.
    crop         drop the last 1 to 3 columns and rows of a picture whose sides are not
                 multiples of 4, instead of refusing it.
    dither       error diffusion in a last pass of the fitted encoder: the share of each
                 pixel's colour error passed to its neighbours, 0 (none) to 1.
    progress     called now and then with the fraction done (0 to 1); returning False cancels
                 the encode, which then raises qvx.Error.

    The GIL is released while the encoder runs. The bytes are those qvx-cli encode writes for
    the same picture. Raises qvx.Error when the library refuses the picture (for instance a
    side that is not a multiple of 4), TypeError or ValueError for input of the wrong kind.
    """
    return _qvx.encode_picture(_picture(picture), bool(fit_palette), int(threads), bool(crop), float(dither), progress)


def encode_many(pictures, shared_palette=False, fit_palette=True, *, threads=0, crop=False):
    """Encodes a set of pictures and returns their Cells, in the same order.

    Each picture is anything encode() takes. shared_palette=True, one palette for the whole
    set, is not supported yet and raises NotImplementedError.
    """
    if shared_palette:
        raise NotImplementedError("a palette shared by a set of pictures is not supported yet")
    return [encode(picture, fit_palette, threads=threads, crop=crop) for picture in pictures]


def read(path, width, height):
    """Reads a .qvx file of a picture of width x height pixels into Cells.

    The file has no header, so the size must be given; a file whose length is not that of the
    size's data raises qvx.Error.
    """
    return _qvx.read_cells(_os.fsdecode(path), int(width), int(height))


def from_data(data, width, height):
    """Cells from the bytes of a .qvx file of a picture of width x height pixels."""
    return _qvx.cells_from_data(bytes(data), int(width), int(height))


def _decode(self, alpha=False):
    """The picture a decoder shows, as a height x width x 3 (RGB) uint8 array, or x 4 with
    alpha=True."""
    return self._decoded_picture().pixels(alpha=alpha)


def _decode_indices(self):
    """The decoded picture as the pair (indices, palette): height x width palette indices and
    the 256 x 3 palette (RGB)."""
    picture = self._decoded_picture()
    return picture.indices(), picture.palette()


def _psnr(self, source):
    """PSNR in dB of the decoded picture against a source picture of the same size (anything
    encode() takes), over red, green and blue (and alpha when the source has it); inf when
    they are equal."""
    return self._decoded_picture().psnr(_picture(source))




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
Cells.decode_indices = _decode_indices
Cells.psnr = _psnr
