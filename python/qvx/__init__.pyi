# Type hints of the qvx module (the package qvx and its compiled part qvx._qvx).
import os
from typing import Callable, Iterable, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt
import PIL.Image

Pixels = npt.NDArray[np.uint8]
Palettised = Tuple[Pixels, Pixels]
# A numpy array, a Pillow image, a path or (indices, palette).
PictureSource = Union[Pixels, Palettised, "PIL.Image.Image", str, bytes, os.PathLike]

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
    def decode(self, alpha: bool = ...) -> Pixels: ...
    def decode_indices(self) -> Palettised: ...
    def save(self, path: Union[str, bytes, os.PathLike]) -> None: ...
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
    progress: Optional[Callable[[float], Optional[bool]]] = ...,
) -> Cells: ...
def encode_many(
    pictures: Iterable[PictureSource],
    shared_palette: bool = ...,
    fit_palette: bool = ...,
    *,
    threads: int = ...,
    crop: bool = ...,
) -> list[Cells]: ...
def read(path: Union[str, bytes, os.PathLike], width: int, height: int) -> Cells: ...
def from_data(data: bytes, width: int, height: int) -> Cells: ...
