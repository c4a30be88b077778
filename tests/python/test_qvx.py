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


@pytest.mark.parametrize("effort", [1, 9])
def test_effort_gives_the_bytes_of_qvx_cli(tmp_path, effort):
    out = tmp_path / "cli.qvx"
    args = [CLI, "encode", "--fit-palette", "--effort", str(effort), str(suite("basn2c08.png")), str(out)]
    subprocess.run(args, check=True, capture_output=True)
    assert qvx.encode(suite("basn2c08.png"), effort=effort).data == out.read_bytes()
    pictures = [suite("basn2c08.png"), suite("basn3p08.png")]
    assert [c.data for c in qvx.encode_many(pictures, shared_palette=False, effort=effort)] == \
        [qvx.encode(p, effort=effort).data for p in pictures]
    with pytest.raises(qvx.Error, match="effort must be 1 to 9"):
        qvx.encode(suite("basn2c08.png"), effort=effort + 9)


def test_perceptual_gives_the_bytes_of_qvx_cli(tmp_path):
    out = tmp_path / "cli.qvx"
    args = [CLI, "encode", "--fit-palette", "--perceptual", str(suite("basn2c08.png")), str(out)]
    subprocess.run(args, check=True, capture_output=True)
    cells = qvx.encode(suite("basn2c08.png"), perceptual=True)
    assert cells.data == out.read_bytes()
    assert cells.data != qvx.encode(suite("basn2c08.png")).data
    with pytest.raises(qvx.Error, match="perceptual"):
        qvx.encode(suite("basn2c08.png"), perceptual=True, dither=1.0)


def test_crop_drops_the_columns_and_rows_past_the_last_cell():
    picture = np.zeros((10, 7, 3), np.uint8)
    with pytest.raises(qvx.Error, match="width is not a multiple of 4"):
        qvx.encode(picture)
    cells = qvx.encode(picture, crop=True)
    assert (cells.width, cells.height) == (4, 8)


def sprite(seed):
    """A 32 x 32 RGBA sprite: a disc of colours with a soft rim on a transparent ground, and in
    its top-left cells a hard pattern of transparent pixels and two colours."""
    y, x = np.mgrid[0:32, 0:32]
    cx, cy = 16 + seed * 3 % 7, 17 + seed * 5 % 5
    d2 = (x - cx) ** 2 + (y - cy) ** 2
    rgba = np.zeros((32, 32, 4), np.uint8)
    rgba[..., 0] = ((x ^ y) * 8 + seed * 20) % 256
    rgba[..., 1] = y * 8
    rgba[..., 2] = (x * 8 + seed * 50) % 256
    rgba[..., 3] = np.where(d2 < 64, 255, np.where(d2 > 110, 0, np.clip(255 - (d2 - 64) * 5, 0, 255)))
    kind = ((x + 2 * y) % 3)[:8, :8]
    rgba[:8, :8] = np.stack([np.where(kind == 1, 220, 10), np.full_like(kind, 30), np.where(kind == 2, 230, 20),
                             np.where(kind == 0, 0, 255)], axis=-1)
    return rgba


GIVEN = np.array([((k * 53) % 256, (k * 97 + 30) % 256, 255 - k * 20) for k in range(12)], np.uint8)


@pytest.fixture(scope="module")
def sprites(tmp_path_factory):
    """The fixtures of the sprite tests: RGBA sprites and a photo-like picture as PNG files, a
    palettised PNG whose entry 2 is transparent (tRNS), and the given palette as a GIMP file."""
    folder = tmp_path_factory.mktemp("sprites")
    for seed in (1, 2, 3):
        Image.fromarray(sprite(seed), "RGBA").save(folder / f"sprite{seed}.png")
    y, x = np.mgrid[0:32, 0:32]
    photo = np.stack([x * 255 // 32, y * 255 // 32, (x * y) % 251], axis=-1).astype(np.uint8)
    Image.fromarray(photo, "RGB").save(folder / "photo.png")
    indices = np.where(y < 8, 2, (x // 4 + y // 4) % 6).astype(np.uint8)
    palettised = Image.fromarray(indices, "P")
    palettised.putpalette([200, 40, 40, 40, 200, 40, 0, 0, 0, 40, 40, 200, 250, 250, 0, 90, 90, 90])
    palettised.save(folder / "trns.png", transparency=bytes([255, 255, 0, 255, 100, 255]))
    lines = ["GIMP Palette", "Name: given", "#"] + [f"{r} {g} {b}\tentry" for r, g, b in GIVEN]
    (folder / "given.gpl").write_text("\n".join(lines) + "\n")
    return folder


def cli_run(*args):
    done = subprocess.run([CLI, *map(str, args)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done


# Each palette rule with qvx-cli's options for it, on pictures given every way encode takes
# them: the bytes and the key must be qvx-cli's.
RULES = [
    ("key by default", "sprite1", "array", {}, [], 0),
    ("key index and colour", "sprite1", "path", {"key_index": 5, "key_colour": (0, 255, 0)},
     ["--key-index", "5", "--key-colour", "#00FF00"], 5),
    ("flatten", "sprite2", "pillow", {"transparency": "flatten"}, ["--transparency", "flatten"], None),
    ("flatten over a colour", "sprite2", "array", {"transparency": "flatten", "flatten_colour": (16, 32, 48)},
     ["--transparency", "flatten=#102030"], None),
    ("ignore", "sprite3", "array", {"transparency": "ignore"}, ["--transparency", "ignore"], None),
    ("16 colours, key 15", "sprite3", "array", {"colours": 16, "key_index": 15},
     ["--colours", "16", "--key-index", "15"], 15),
    ("16 colours", "photo", "array", {"colours": 16}, ["--colours", "16"], None),
    ("palette as an array", "photo", "array", {"palette": GIVEN}, ["--palette", "{given.gpl}"], None),
    ("palette as a list", "photo", "path", {"palette": GIVEN.tolist()}, ["--palette", "{given.gpl}"], None),
    ("palette file", "photo", "array", {"palette": "{given.gpl}"}, ["--palette", "{given.gpl}"], None),
    ("kept entries", "sprite1", "array", {"palette": "{given.gpl}", "keep_entries": 4, "colours": 32, "key_index": 31},
     ["--palette", "{given.gpl}", "--keep-entries", "4", "--colours", "32", "--key-index", "31"], 31),
    ("tRNS through Pillow", "trns", "pillow", {}, [], 0),
    ("tRNS through load()", "trns", "array", {"key_index": 7}, ["--key-index", "7"], 7),
]


def _filled(value, folder):
    if isinstance(value, str) and value.startswith("{"):
        return str(folder / value[1:-1])
    return value


def _source(folder, name, form):
    path = folder / f"{name}.png"
    if form == "path":
        return path
    if form == "pillow":
        return Image.open(path)
    return qvx.load(path)


@pytest.mark.parametrize("what, name, form, options, cli_options, key", RULES, ids=[r[0] for r in RULES])
def test_palette_rules_give_the_bytes_of_qvx_cli(tmp_path, sprites, what, name, form, options, cli_options, key):
    options = {k: _filled(v, sprites) for k, v in options.items()}
    cells = qvx.encode(_source(sprites, name, form), threads=2, **options)
    out = tmp_path / "cli.qvx"
    cli_run("encode", "--fit-palette", sprites / f"{name}.png", out, *[_filled(o, sprites) for o in cli_options])
    assert cells.data == out.read_bytes()
    assert cells.key_index == key
    expected_alpha = np.full(256, 255)
    if key is not None:
        expected_alpha[key] = 0
    assert np.array_equal(cells.palette[:, 3], expected_alpha)


def test_load_gives_a_palettes_alpha_as_a_fourth_column(sprites):
    indices, palette = qvx.load(sprites / "trns.png")
    assert palette.shape == (256, 4)
    assert palette[:6, 3].tolist() == [255, 255, 0, 255, 100, 255]
    # The standard encoder keeps the indices; two entries are not opaque, so no single key.
    assert qvx.encode((indices, palette), fit_palette=False).key_index is None


def test_a_keyed_sprite_decodes_to_its_alpha_thresholded(tmp_path, sprites):
    source = sprite(2)
    cells = qvx.encode(source, key_index=9, key_colour=(1, 2, 3))
    assert cells.key_index == 9
    expected = np.where(source[..., 3] < 128, 0, 255)
    assert np.array_equal(cells.decode(alpha=True)[..., 3], expected)
    assert cells.palette[9].tolist() == [1, 2, 3, 0]
    # The file has no room for the key: read() is told it, as qvx-cli decode --key-index is.
    path = tmp_path / "sprite.qvx"
    cells.save(path)
    assert qvx.read(path, 32, 32).key_index is None
    assert np.all(qvx.read(path, 32, 32).decode(alpha=True)[..., 3] == 255)
    again = qvx.read(path, 32, 32, key_index=9)
    assert np.array_equal(again.decode(alpha=True)[..., 3], expected)
    assert qvx.from_data(cells.data, 32, 32, key_index=9).key_index == 9
    # Saved as PNG, the picture is qvx-cli's, which a viewer shows with the same alpha.
    ours, theirs = tmp_path / "ours.png", tmp_path / "cli.png"
    again.save_picture(ours)
    cli_run("decode", path, "--size", "32x32", "--key-index", "9", theirs)
    assert ours.read_bytes() == theirs.read_bytes()
    assert np.array_equal(np.asarray(Image.open(ours).convert("RGBA"))[..., 3], expected)
    again.key_index = None
    assert np.all(again.decode(alpha=True)[..., 3] == 255)
    with pytest.raises(qvx.Error, match="key index"):
        again.key_index = 256


def test_psnr_of_a_keyed_sprite_counts_the_pixels_the_key_leaves(sprites):
    source = sprite(3)
    cells = qvx.encode(source, key_colour=(0, 255, 0))
    kept = source[..., 3] >= 128
    decoded = cells.decode().astype(np.float64)
    squared = ((decoded - source[..., :3].astype(np.float64))[kept] ** 2).mean()
    assert cells.psnr(source) == pytest.approx(10 * np.log10(255.0 ** 2 / squared), abs=1e-9)
    # The key's colour under transparent pixels is no error: a key nearer the hidden colours
    # gives the same figure.
    other = qvx.encode(source, key_colour=(10, 30, 20))
    assert other.psnr(source) == pytest.approx(cells.psnr(source), abs=1e-9)


SHARED = [
    ("plain", {}, [], 0),
    ("24 colours, key 3", {"colours": 24, "key_index": 3}, ["--colours", "24", "--key-index", "3"], 3),
    ("kept entries", {"palette": GIVEN, "keep_entries": 6, "key_index": 8},
     ["--palette", "{given.gpl}", "--keep-entries", "6", "--key-index", "8"], 8),
    ("flatten", {"transparency": "flatten"}, ["--transparency", "flatten"], None),
]


@pytest.mark.parametrize("what, options, cli_options, key", SHARED, ids=[s[0] for s in SHARED])
def test_encode_many_shares_a_palette_as_qvx_cli_does(tmp_path, sprites, what, options, cli_options, key):
    names = ["sprite1", "photo", "sprite2", "trns"]
    paths = [sprites / f"{n}.png" for n in names]
    many = qvx.encode_many([qvx.load(p) if k % 2 else p for k, p in enumerate(paths)], threads=2, **options)
    out = tmp_path / "set"
    cli_run("encode", "--fit-palette", "--shared-palette", "-q", *[_filled(o, sprites) for o in cli_options],
            *paths, "-o", out)
    assert [c.data for c in many] == [(out / f"{n}.qvx").read_bytes() for n in names]
    assert [c.key_index for c in many] == [key] * len(names)
    assert len({c.data[:1024] for c in many}) == 1
    # Any order gives each picture the same bytes.
    order = [3, 0, 2, 1]
    again = qvx.encode_many([paths[k] for k in order], **options)
    assert [c.data for c in again] == [many[k].data for k in order]


def test_encode_many_alone_and_without_sharing():
    pictures = [suite("basn2c08.png"), qvx.load(suite("basn6a08.png"))]
    assert [c.data for c in qvx.encode_many(pictures, shared_palette=False)] == [qvx.encode(p).data for p in pictures]
    assert qvx.encode_many(pictures[:1])[0].data == qvx.encode(pictures[0]).data
    assert qvx.encode_many([]) == []
    with pytest.raises(qvx.Error, match="fitted encoder"):
        qvx.encode_many(pictures, fit_palette=False)
    with pytest.raises(TypeError, match="colors"):
        qvx.encode_many(pictures, colors=16)


DITHERING = "dithering does not go with a transparent key, a given palette, fewer colours or a shared palette"
BAD_RULES = [
    ("key not below the colours", "sprite1", {"colours": 16, "key_index": 20}, qvx.Error,
     "the key index 20 is not below --colours 16"),
    ("kept entries without a palette", "photo", {"keep_entries": 3}, qvx.Error,
     "--keep-entries needs a given palette"),
    ("more entries kept than given", "photo", {"palette": GIVEN, "keep_entries": 13}, qvx.Error,
     "--keep-entries 13 is more than the 12 entries"),
    ("one colour", "photo", {"colours": 1}, qvx.Error, "--colours must be 2 to 256, not 1"),
    ("dithering a keyed sprite", "sprite1", {"dither": 1.0}, qvx.Error, DITHERING),
    ("dithering against a palette", "photo", {"dither": 0.5, "palette": GIVEN}, qvx.Error, DITHERING),
    ("the standard encoder with fewer colours", "trns", {"fit_palette": False, "colours": 16}, qvx.Error,
     "for the fitted encoder"),
    ("an unknown mode", "photo", {"transparency": "erase"}, ValueError, "'key', 'flatten' or 'ignore'"),
    ("a key colour of two channels", "photo", {"key_colour": (1, 2)}, ValueError, "key_colour is a colour"),
    ("a channel past 255", "photo", {"flatten_colour": (1, 2, 300)}, ValueError, "from 0 to 255"),
    ("a palette of floats", "photo", {"palette": GIVEN.astype(np.float32)}, TypeError, "whole numbers"),
    ("a palette of 2 columns", "photo", {"palette": GIVEN[:, :2]}, ValueError, "x 3"),
    ("a missing palette file", "photo", {"palette": "{missing.gpl}"}, qvx.Error, "missing.gpl"),
]


@pytest.mark.parametrize("what, name, options, error, text", BAD_RULES, ids=[b[0] for b in BAD_RULES])
def test_rules_that_cannot_be_followed_raise(sprites, what, name, options, error, text):
    options = {k: _filled(v, sprites) for k, v in options.items()}
    with pytest.raises(error, match=re.escape(text)):
        qvx.encode(sprites / f"{name}.png", **options)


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


@pytest.mark.parametrize("encode", [qvx.encode, lambda p, **kw: qvx.encode_many([p, p[::-1].copy()], **kw)],
                         ids=["encode", "encode_many"])
def test_other_threads_run_while_encoding(encode):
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
        encode(picture, threads=1)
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


def test_readme_examples_run(tmp_path, monkeypatch, sprites):
    text = README.read_text()
    section = text[text.index("## Use it from Python"):]
    section = section[: section.index("\n## ", 1)]
    examples = re.findall(r"```python\n(.*?)```", section, re.S)
    assert len(examples) == 2
    picture = tmp_path / "photo.png"
    picture.write_bytes(suite("basn2c08.png").read_bytes())
    (tmp_path / "hero.png").write_bytes((sprites / "sprite1.png").read_bytes())
    (tmp_path / "enemy.png").write_bytes((sprites / "sprite2.png").read_bytes())
    (tmp_path / "level.gpl").write_bytes((sprites / "given.gpl").read_bytes())
    monkeypatch.chdir(tmp_path)
    for number, example in enumerate(examples):
        exec(compile(example, f"README example {number + 1}", "exec"), {})
    assert (tmp_path / "photo.qvx").read_bytes() == qvx.encode(picture).data
    shared = qvx.encode_many([tmp_path / "hero.png", tmp_path / "enemy.png"], colours=16)
    assert (tmp_path / "enemy.qvx").read_bytes() == shared[1].data
    expected = np.where(sprite(1)[..., 3] < 128, 0, 255)
    assert np.array_equal(np.asarray(Image.open(tmp_path / "hero-decoded.png").convert("RGBA"))[..., 3], expected)
