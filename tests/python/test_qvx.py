"""The Python module qvx: its bytes are qvx-cli's, decode goes round, bad input raises, and
other Python threads run while it encodes. Run by ctest with PYTHONPATH on the build's
python/ folder, QVX_CLI naming qvx-cli and QVX_TEST_DATA_DIR the tests' data."""

import math
import os
import pathlib
import re
import subprocess
import sys
import threading
import time

import numpy as np
import pytest
from PIL import Image

import qvx

DATA = pathlib.Path(os.environ["QVX_TEST_DATA_DIR"])
CLI = os.environ["QVX_CLI"]
README = pathlib.Path(os.environ["QVX_README"])


def suite(name):
    return DATA / "pngsuite" / name


def cli_encode(tmp_path, picture, fitted):
    out = tmp_path / "cli.qvx"
    args = [CLI, "encode", str(picture), str(out)] + (["--fit-palette"] if fitted else [])
    subprocess.run(args, check=True, capture_output=True)
    return out.read_bytes()


# Each input kind, made from a PNG of the suite; the bytes must be qvx-cli's for that file.
INPUTS = {
    "numpy RGB": ("basn2c08.png", lambda path: qvx.load(path)),
    "numpy RGBA": ("basn6a08.png", lambda path: qvx.load(path)),
    "Pillow RGB": ("basn2c08.png", lambda path: Image.open(path)),
    "Pillow RGBA": ("basn6a08.png", lambda path: Image.open(path)),
    "Pillow palettised": ("basn3p08.png", lambda path: Image.open(path)),
    "Pillow grey": ("basn0g08.png", lambda path: Image.open(path)),
    "path": ("basn2c08.png", lambda path: str(path)),
    "pathlib palettised": ("basn3p08.png", lambda path: path),
    "indices and palette": ("basn3p08.png", lambda path: qvx.load(path)),
}


@pytest.mark.parametrize("fitted", [True, False], ids=["fitted", "standard"])
@pytest.mark.parametrize("kind", INPUTS)
def test_encode_gives_the_bytes_of_qvx_cli(tmp_path, kind, fitted):
    name, make = INPUTS[kind]
    picture = make(suite(name))
    palettised = name in ("basn3p08.png", "basn0g08.png")
    if not fitted and not palettised:
        with pytest.raises(qvx.Error, match="palettised"):
            qvx.encode(picture, fit_palette=False)
        return
    cells = qvx.encode(picture, fit_palette=fitted, threads=2)
    assert cells.data == cli_encode(tmp_path, suite(name), fitted)
    assert (cells.width, cells.height) == (32, 32)


def test_load_gives_arrays_of_each_kind():
    rgb = qvx.load(suite("basn2c08.png"))
    assert rgb.shape == (32, 32, 3) and rgb.dtype == np.uint8
    assert np.array_equal(rgb, np.asarray(Image.open(suite("basn2c08.png"))))
    rgba = qvx.load(suite("basn6a08.png"))
    assert rgba.shape == (32, 32, 4)
    assert np.array_equal(rgba, np.asarray(Image.open(suite("basn6a08.png"))))
    indices, palette = qvx.load(suite("basn3p08.png"))
    assert indices.shape == (32, 32) and palette.shape == (256, 3)
    pillow = Image.open(suite("basn3p08.png"))
    assert np.array_equal(indices, np.asarray(pillow))
    pillow_palette = np.asarray(pillow.getpalette(), dtype=np.uint8).reshape(-1, 3)
    assert np.array_equal(palette[: len(pillow_palette)], pillow_palette)


def test_load_turns_as_the_file_says_unless_kept(tmp_path):
    path = tmp_path / "turned.jpg"
    exif = Image.Exif()
    exif[0x0112] = 6  # shown turned a quarter clockwise
    Image.new("RGB", (8, 4), (128, 64, 32)).save(path, exif=exif)
    assert qvx.load(path).shape == (8, 4, 3)
    assert qvx.load(path, keep_orientation=True).shape == (4, 8, 3)
    assert (qvx.encode(path).width, qvx.encode(path).height) == (4, 8)


def test_decode_round_trip(tmp_path):
    source = qvx.load(suite("basn2c08.png"))
    cells = qvx.encode(source)
    decoded = cells.decode()
    assert decoded.shape == (32, 32, 3) and decoded.dtype == np.uint8
    # Every decoded pixel is one of the palette's colours, and the PSNR is that of the arrays.
    palette = cells.palette
    assert palette.shape == (256, 4) and np.all(palette[:, 3] == 255)
    colours = {tuple(c) for c in palette[:, :3]}
    assert all(tuple(p) in colours for p in decoded.reshape(-1, 3))
    mse = np.mean((decoded.astype(np.float64) - source.astype(np.float64)) ** 2)
    assert cells.psnr(source) == pytest.approx(10 * math.log10(255 * 255 / mse), abs=1e-9)
    assert cells.psnr(suite("basn2c08.png")) == cells.psnr(source)
    # The indices and palette paint the same picture.
    indices, rgb_palette = cells.decode_indices()
    assert np.array_equal(rgb_palette[indices], decoded)
    # Saved and read back, from the file and from the bytes, the cells are the same.
    path = tmp_path / "photo.qvx"
    cells.save(path)
    assert path.read_bytes() == cells.data
    again = qvx.read(path, 32, 32)
    assert again.data == cells.data
    assert np.array_equal(again.decode(), decoded)
    assert qvx.from_data(cells.data, 32, 32).data == cells.data
    # qvx-cli decodes the file to the same picture.
    png = tmp_path / "cli.png"
    subprocess.run([CLI, "decode", str(path), "--size", "32x32", str(png)], check=True, capture_output=True)
    assert np.array_equal(np.asarray(Image.open(png).convert("RGB")), decoded)


@pytest.mark.parametrize("ending", [".h", ".bin"])
def test_export_is_what_qvx_cli_verifies(tmp_path, ending):
    cells = qvx.encode(suite("basn2c08.png"))
    data = tmp_path / "cells.qvx"
    cells.save(data)
    out = tmp_path / ("sprite" + ending)
    cells.export(out, palette_form="rgb565")
    verified = subprocess.run([CLI, "verify", str(data), "--size", "32x32", str(out)], capture_output=True, text=True)
    assert verified.returncode == 0, verified.stderr
    assert "palette form rgb565" in verified.stdout
    with pytest.raises(ValueError, match="rgb888"):
        cells.export(out, palette_form="rgb999")
    with pytest.raises(qvx.Error, match=r"\.h or \.bin"):
        cells.export(tmp_path / "sprite.txt")


def test_dither_gives_the_bytes_of_qvx_cli(tmp_path):
    out = tmp_path / "cli.qvx"
    args = [CLI, "encode", "--fit-palette", "--dither", "--dither-amount", "0.5", str(suite("basn2c08.png")), str(out)]
    subprocess.run(args, check=True, capture_output=True)
    assert qvx.encode(suite("basn2c08.png"), dither=0.5).data == out.read_bytes()
    with pytest.raises(qvx.Error, match="fitted encoder only"):
        qvx.encode(suite("basn3p08.png"), fit_palette=False, dither=0.5)


def test_crop_drops_the_columns_and_rows_past_the_last_cell():
    picture = np.zeros((10, 7, 3), np.uint8)
    with pytest.raises(qvx.Error, match="width is not a multiple of 4"):
        qvx.encode(picture)
    cells = qvx.encode(picture, crop=True)
    assert (cells.width, cells.height) == (4, 8)


def test_encode_many_encodes_each_and_refuses_a_shared_palette():
    pictures = [suite("basn2c08.png"), qvx.load(suite("basn6a08.png"))]
    many = qvx.encode_many(pictures)
    assert [c.data for c in many] == [qvx.encode(p).data for p in pictures]
    with pytest.raises(NotImplementedError, match="not supported yet"):
        qvx.encode_many(pictures, shared_palette=True)


BAD_INPUTS = [
    ("a missing file", lambda tmp: tmp / "missing.png", qvx.Error, "missing.png: no such file"),
    ("not a picture", lambda tmp: _write(tmp / "t.png", b"no picture"), qvx.Error, "not a picture format"),
    ("a folder", lambda tmp: tmp, qvx.Error, "is a folder"),
    ("width 6", lambda tmp: np.zeros((8, 6, 3), np.uint8), qvx.Error, "width is not a multiple of 4"),
    ("height 10", lambda tmp: np.zeros((10, 8, 4), np.uint8), qvx.Error, "height is not a multiple of 4"),
    ("floats", lambda tmp: np.zeros((8, 8, 3), np.float32), TypeError, "uint8"),
    ("two channels", lambda tmp: np.zeros((8, 8, 2), np.uint8), ValueError, "x 3 \\(RGB\\)"),
    ("indices alone", lambda tmp: np.zeros((8, 8), np.uint8), ValueError, "indices"),
    ("an index past the palette", lambda tmp: (np.full((8, 8), 3, np.uint8), np.zeros((2, 3), np.uint8)),
     qvx.Error, "index 3, past the palette of 2 entries"),
    ("a number", lambda tmp: 42, TypeError, "not int"),
    ("an empty array", lambda tmp: np.zeros((0, 8, 3), np.uint8), ValueError, "width and height"),
]


def _write(path, data):
    path.write_bytes(data)
    return path


@pytest.mark.parametrize("what, make, error, text", BAD_INPUTS, ids=[b[0] for b in BAD_INPUTS])
def test_bad_input_raises_with_the_librarys_text(tmp_path, what, make, error, text):
    with pytest.raises(error, match=text):
        qvx.encode(make(tmp_path))


def test_data_errors_raise(tmp_path):
    short = _write(tmp_path / "short.qvx", bytes(1024 + 4 * 3))
    with pytest.raises(qvx.Error, match="holds 3 cells") as raised:
        qvx.read(short, 8, 8)
    assert raised.value.status > 0
    with pytest.raises(qvx.Error, match="missing.qvx was not found"):
        qvx.read(tmp_path / "missing.qvx", 8, 8)
    with pytest.raises(qvx.Error):
        qvx.from_data(b"\0" * 10, 8, 8)
    cells = qvx.from_data(bytes(1024 + 16), 8, 8)
    with pytest.raises(qvx.Error, match="x.qvx"):
        cells.save(tmp_path / "no" / "folder" / "x.qvx")


def test_progress_rises_and_an_exception_in_it_cancels():
    seen = []
    qvx.encode(suite("basn2c08.png"), progress=seen.append)
    assert seen[0] == 0.0 and seen[-1] == 1.0 and seen == sorted(seen)

    def stop(fraction):
        if fraction > 0:
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        qvx.encode(suite("basn2c08.png"), progress=stop)
    with pytest.raises(qvx.Error, match="cancelled"):
        qvx.encode(suite("basn2c08.png"), progress=lambda fraction: fraction == 0)


def test_other_threads_run_while_encoding():
    # With a long switch interval the interpreter never takes the GIL from a thread by force,
    # so the counting thread can only run while the encoding thread has released it.
    rng = np.random.default_rng(7)
    picture = rng.integers(0, 256, size=(256, 256, 3), dtype=np.uint8)
    stop = threading.Event()
    counter = [0]

    def count():
        while not stop.is_set():
            counter[0] += 1
            time.sleep(0)  # lets the encoding thread take the GIL back when it returns

    interval = sys.getswitchinterval()
    sys.setswitchinterval(30)
    counting = threading.Thread(target=count)
    counting.start()
    try:
        before = counter[0]
        qvx.encode(picture, threads=1)
        after = counter[0]
    finally:
        stop.set()
        counting.join()
        sys.setswitchinterval(interval)
    assert after > before


def test_module_is_typed_and_documented():
    package = pathlib.Path(qvx.__file__).parent
    assert (package / "__init__.pyi").is_file() and (package / "py.typed").is_file()
    assert qvx.__version__ == subprocess.run([CLI, "--version"], capture_output=True, text=True).stdout.split()[-1]
    for function in (qvx.load, qvx.encode, qvx.encode_many, qvx.read, qvx.Cells.decode, qvx.Cells.psnr):
        assert function.__doc__ and len(function.__doc__) > 40, function.__name__
    assert "fit_palette" in qvx.encode.__doc__


def test_readme_example_runs(tmp_path, monkeypatch):
    text = README.read_text()
    section = text[text.index("## Use it from Python"):]
    example = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    picture = tmp_path / "photo.png"
    picture.write_bytes(suite("basn2c08.png").read_bytes())
    monkeypatch.chdir(tmp_path)
    exec(compile(example, "README example", "exec"), {})
    assert (tmp_path / "photo.qvx").read_bytes() == qvx.encode(picture).data
