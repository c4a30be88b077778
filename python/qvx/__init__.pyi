# Type hints of the qvx module (the package qvx and its compiled part qvx._qvx).
import os
from typing import Callable, Iterable, Literal, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt
import PIL.Image

Pixels = npt.NDArray[np.uint8]
Palettised = Tuple[Pixels, Pixels]
# A numpy array, a Pillow image, a path or (indices, palette).
PictureSource = Union[Pixels, Palettised, "PIL.Image.Image", str, bytes, os.PathLike]
Colour = Tuple[int, int, int]
# Entries (red, green, blue) as an N x 3 array or a list, or a palette file's path.
PaletteSource = Union[Pixels, Sequence[Sequence[int]], str, bytes, os.PathLike]
Progress = Callable[[float], Optional[bool]]

__version__: str
PALETTE_FORMS: Tuple[str, ...]

class Error(RuntimeError):
    status: int

class Cells:
    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...
    @property
    def palette(self) -> Pixels: ...
    @property
    def data(self) -> bytes: ...
    key_index: Optional[int]
    def decode(self, alpha: bool = ...) -> Pixels: ...
    def decode_indices(self) -> Palettised: ...
    def save(self, path: Union[str, bytes, os.PathLike]) -> None: ...
    def save_picture(self, path: Union[str, bytes, os.PathLike]) -> None: ...
    def psnr(self, source: PictureSource) -> float: ...
    def export(self, path: Union[str, bytes, os.PathLike], palette_form: str = ...) -> None: ...

def load(
    path: Union[str, bytes, os.PathLike], *, keep_orientation: bool = ..., keep_colours: bool = ...
) -> Union[Pixels, Palettised]: ...
def encode(
    picture: PictureSource,
    fit_palette: bool = ...,
    *,
    threads: int = ...,
    crop: bool = ...,
    dither: float = ...,
    effort: int = ...,
    perceptual: bool = ...,
    progress: Optional[Progress] = ...,
    transparency: Literal["key", "flatten", "ignore"] = ...,
    key_index: int = ...,
    key_colour: Colour = ...,
    flatten_colour: Colour = ...,
    colours: int = ...,
    palette: Optional[PaletteSource] = ...,
    keep_entries: Optional[int] = ...,
) -> Cells: ...
def encode_many(
    pictures: Iterable[PictureSource],
    shared_palette: bool = ...,
    fit_palette: bool = ...,
    *,
    threads: int = ...,
    crop: bool = ...,
    dither: float = ...,
    effort: int = ...,
    perceptual: bool = ...,
    progress: Optional[Progress] = ...,
    transparency: Literal["key", "flatten", "ignore"] = ...,
    key_index: int = ...,
    key_colour: Colour = ...,
    flatten_colour: Colour = ...,
    colours: int = ...,
    palette: Optional[PaletteSource] = ...,
    keep_entries: Optional[int] = ...,
) -> list[Cells]: ...
def read(path: Union[str, bytes, os.PathLike], width: int, height: int, key_index: Optional[int] = ...) -> Cells: ...
def from_data(data: bytes, width: int, height: int, key_index: Optional[int] = ...) -> Cells: ...
