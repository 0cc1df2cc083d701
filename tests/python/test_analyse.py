"""The analyser end to end: the synthetic scene through a real engine and its mapping, the
summary's peaks against the scene's own signals, the picture's size and panels, and the
tool's refusals (which write nothing)."""

import os
import re
import struct
import subprocess
import sys
import tempfile
import threading
import unittest
import wave
from pathlib import Path

import numpy as np
from matplotlib.image import imread

from lumetra_dsp import plot
from lumetra_dsp.analysis import Settings, analyse, strongest_peaks
from lumetra_dsp.broadcast_summary import separation_db
from lumetra_dsp.listening import strongest_tone
from lumetra_dsp.scene import Impairment, Scene

REPO = Path(__file__).resolve().parents[2]
TOOL = REPO / "tools" / "analyse"
SCENE = Scene(duration_s=1.5)  # bursts over 0.4..0.7 s and from 1.4 s
PICTURE_PIXELS = (1600, 1800)


def png_size(path):
    with open(path, "rb") as file:
        head = file.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError(f"{path} is not a PNG")
    return struct.unpack(">II", head[16:24])


def expected_peaks(scene):
    """(frequency, level) of the scene's steady tones and of its burst."""
    signals = list(scene.tones) + [scene.burst]
    return [(scene.center_hz + s.offset_hz, s.level_dbfs) for s in signals]


class SceneReference(unittest.TestCase):
    """The scene against a plain numpy spectrum, so that the engine tests below compare with
    levels that are really there."""

    def spectrum_at(self, samples, start_s, n=8192):
        first = int(start_s * SCENE.sample_rate_hz)
        iq = samples[2 * first:2 * (first + n)].astype(np.float64) / 128.0
        window = np.hanning(n + 1)[:n]
        power = np.abs(np.fft.fft((iq[0::2] + 1j * iq[1::2]) * window)) ** 2 / window.sum() ** 2
        return np.fft.fftfreq(n, 1.0 / SCENE.sample_rate_hz), 10.0 * np.log10(power + 1e-30)

    def test_signals_stand_at_their_levels(self):
        samples = SCENE.render().samples
        self.assertEqual(samples.size, SCENE.n_bytes)
        for start_s, burst_on in ((0.2, False), (0.5, True)):
            freqs, levels = self.spectrum_at(samples, start_s)
            for frequency, level in expected_peaks(SCENE):
                near = np.abs(freqs - (frequency - SCENE.center_hz)) < 2 * SCENE.sample_rate_hz / freqs.size
                with self.subTest(start_s=start_s, frequency=frequency):
                    if frequency == SCENE.center_hz + SCENE.burst.offset_hz and not burst_on:
                        self.assertLess(levels[near].max(), level - 30.0)
                    else:
                        self.assertAlmostEqual(levels[near].max(), level, delta=1.5)


class SceneThroughTheEngine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.settings = Settings()
        cls.analysis = analyse(SCENE.render(), cls.settings)

    def test_peaks_are_the_scene_signals(self):
        a = self.analysis
        self.assertEqual(a.peaks[0].level_dbfs, max(p.level_dbfs for p in a.peaks))
        for frequency, level in expected_peaks(SCENE):
            with self.subTest(frequency=frequency):
                found = [p for p in a.peaks if abs(p.frequency_hz - frequency) <= 2 * a.point_width_hz]
                self.assertEqual(len(found), 1, a.peaks)
                self.assertAlmostEqual(found[0].level_dbfs, level, delta=1.5)

    def test_every_frame_and_sample_is_counted(self):
        a, s = self.analysis, self.settings
        self.assertEqual(a.samples, SCENE.n_samples)
        self.assertEqual(a.spectra, (SCENE.n_samples - s.fft_size) // s.hop() + 1)
        self.assertGreater(a.samples_per_second, 0)

    def test_every_frame_hit_one_level_per_point(self):
        self.assertEqual(self.analysis.persistence.shape, (self.settings.display_points, 512))
        self.assertTrue(np.all(self.analysis.persistence.sum(axis=1, dtype=np.int64) == self.analysis.spectra))

    def test_the_spectrogram_covers_the_source_and_shows_the_burst(self):
        a = self.analysis
        self.assertEqual(a.spectrogram.shape[1], self.settings.display_points)
        self.assertLessEqual(a.spectrogram.shape[0] * a.row_seconds, SCENE.duration_s)
        self.assertGreater((a.spectrogram.shape[0] + 1) * a.row_seconds, SCENE.duration_s - 0.01)
        self.assertEqual(a.rows_lost, 0)
        point = np.argmin(np.abs(a.frequencies_hz - (SCENE.center_hz + SCENE.burst.offset_hz)))
        burst = a.spectrogram[:, point]
        middle_of = lambda t: int(t / a.row_seconds)  # noqa: E731
        self.assertGreater(burst[middle_of(0.55)], SCENE.burst.level_dbfs - 2.0)
        self.assertLess(burst[middle_of(0.2)], SCENE.burst.level_dbfs - 30.0)
        self.assertLess(burst[middle_of(1.0)], SCENE.burst.level_dbfs - 30.0)

    def test_max_hold_is_never_below_live(self):
        self.assertTrue(np.all(self.analysis.max_hold_dbfs >= self.analysis.live_dbfs))

    def test_the_picture_has_its_size_and_three_full_panels(self):
        with tempfile.TemporaryDirectory() as folder:
            path = Path(folder) / "sub" / "scene.png"
            plot.save(self.analysis, path)
            self.assertEqual(png_size(path), PICTURE_PIXELS)
            self.assertEqual(os.listdir(path.parent), ["scene.png"])
            pixels = imread(path)[..., :3]
        fig = plot.figure(self.analysis)
        fig.canvas.draw()
        for name, panel in zip(("traces", "persistence", "spectrogram"), fig.panels):
            with self.subTest(panel=name):
                box = panel.get_window_extent()
                height = pixels.shape[0]
                crop = pixels[int(height - box.y1) + 2:int(height - box.y0) - 2, int(box.x0) + 2:int(box.x1) - 2]
                colours, counts = np.unique(crop.reshape(-1, 3), axis=0, return_counts=True)
                self.assertGreater(len(colours), 20)
                self.assertLess(counts.max() / counts.sum(), 0.98)


class ZoomAndCorrection(unittest.TestCase):
    """The zoomed span around one of the scene's tones, and an imperfect receiver's centre spike
    and images, shown without correction and removed with it."""

    def level_at(self, analysis, frequency_hz):
        return float(analysis.live_dbfs[np.argmin(np.abs(analysis.frequencies_hz - frequency_hz))])

    def test_a_zoomed_tone_stands_at_its_frequency_and_level(self):
        settings = Settings(fft_size=1024, zoom_log2=6, zoom_offset_hz=200e3)
        a = analyse(SCENE.render(), settings)
        span = a.frequencies_hz[-1] - a.frequencies_hz[0] + a.point_width_hz
        self.assertAlmostEqual(span, SCENE.sample_rate_hz / 64, delta=1e-6)
        self.assertAlmostEqual(a.point_width_hz, SCENE.sample_rate_hz / 64 / 1024)
        tone = SCENE.tones[1]
        self.assertAlmostEqual(a.peaks[0].frequency_hz, SCENE.center_hz + tone.offset_hz, delta=a.point_width_hz)
        self.assertAlmostEqual(a.peaks[0].level_dbfs, tone.level_dbfs, delta=1.0)
        delay = 15  # output samples of the six-stage cascade: ceil((7 + 7*2 + 7*4 + 9*8 + 15*16 + 17*32) / 64)
        self.assertEqual(a.spectra, (SCENE.n_samples // 64 - delay - 1024) // 512 + 1)

    def test_the_spike_and_the_images_go_with_the_correction(self):
        impairment = Impairment()
        scene = Scene(duration_s=1.0, impairment=impairment).render()
        strongest = SCENE.tones[0]
        mirror = SCENE.center_hz - strongest.offset_hz
        spike = 20 * np.log10(np.hypot(impairment.dc_i, impairment.dc_q))
        cases = [
            # settings, spike and image shown
            (Settings(), True),
            (Settings(dc_mode="track", iq_mode="adaptive"), False),
            (Settings(dc_mode="frame", iq_mode="fixed", iq_gain=impairment.gain, iq_phase_rad=impairment.phase_rad),
             False),
        ]
        for settings, shown in cases:
            with self.subTest(settings.describe()):
                a = analyse(scene, settings)
                centre, image = self.level_at(a, SCENE.center_hz), self.level_at(a, mirror)
                if shown:
                    self.assertAlmostEqual(centre, spike, delta=1.0)
                    self.assertAlmostEqual(image, strongest.level_dbfs + impairment.image_dbc(), delta=1.0)
                else:
                    self.assertLess(centre, spike - 30.0)
                    self.assertLess(image, strongest.level_dbfs + impairment.image_dbc() - 30.0)
        self.assertAlmostEqual(a.frontend["iq_gain"], impairment.gain)
        self.assertAlmostEqual(a.frontend["iq_phase_rad"], impairment.phase_rad)
        self.assertEqual(a.frontend["correcting"], 1)


class FailingSources(unittest.TestCase):
    """Sources read ahead on a thread of their own: their failures, and the engine's, end the
    analysis with the exception and leave no thread behind."""

    class Source:
        sample_rate_hz, center_hz, n_bytes, name = 1e6, 0.0, 1 << 20, "failing source"

        def __init__(self, pieces):
            self._pieces = pieces

        def pieces(self, piece_bytes):
            for piece in self._pieces:
                if isinstance(piece, Exception):
                    raise piece
                yield piece

    def test_failures_end_the_analysis(self):
        even, odd = np.zeros(8192, dtype=np.int8), np.zeros(3, dtype=np.int8)
        cases = [
            ("the source fails", [even, OSError("read error")], OSError),
            ("the engine refuses a piece, with more read ahead", [odd, even, even, even, even], ValueError),
        ]
        for what, pieces, error in cases:
            with self.subTest(what):
                threads = threading.active_count()
                with self.assertRaises(error):
                    analyse(self.Source(pieces), Settings(fft_size=1024))
                self.assertEqual(threading.active_count(), threads)


class Peaks(unittest.TestCase):
    def test_prominence_rules(self):
        freqs = np.arange(12, dtype=np.float64)
        levels = np.array([-80, -10, -80, -75, -63, -72, -30, -31, -29, -80, -60, -np.inf])
        # -63 stands only 9 dB above the valley (-72) towards higher ground; -30 is a shoulder of -29;
        # -60 stands 20 dB above its valley, the trace's end beyond it does not count.
        self.assertEqual([(p.frequency_hz, p.level_dbfs) for p in strongest_peaks(freqs, levels, 5)],
                         [(1.0, -10.0), (8.0, -29.0), (10.0, -60.0)])
        self.assertEqual(len(strongest_peaks(freqs, levels, 2)), 2)

    def test_one_wide_signal_is_listed_once(self):
        freqs = np.linspace(0.0, 3200.0, 321)
        levels = np.full(freqs.size, -80.0)
        levels[[100, 104, 200]] = [-30.0, -30.5, -40.0]  # two tops of one signal 40 apart, another 1000 away
        self.assertEqual([p.frequency_hz for p in strongest_peaks(freqs, levels, 5)], [1000.0, 2000.0])
        self.assertEqual(len(strongest_peaks(freqs, levels, 5, separation=0.0)), 3)


class Tool(unittest.TestCase):
    def run_tool(self, *arguments):
        return subprocess.run([sys.executable, str(TOOL), "-q", *map(str, arguments)], capture_output=True, text=True,
                              timeout=300)

    def test_the_scene_gives_a_picture_and_a_summary(self):
        with tempfile.TemporaryDirectory() as folder:
            path = Path(folder) / "analysis.png"
            result = self.run_tool("--seconds", 1.0, "-o", path)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(png_size(path), PICTURE_PIXELS)
            self.assertEqual(os.listdir(folder), ["analysis.png"])
        for text in ("built-in scene", "tone 99.400 MHz -10 dBFS", "spectra", "Msamples/s", str(path)):
            self.assertIn(text, result.stdout)
        self.assertRegex(result.stdout, r"\n  1 +99\.40\d+ MHz +-10\.\d dBFS\n")

    def test_listening_to_the_scene_stations(self):
        # Each station's tone comes out of the WAV at its frequency; the SINAD bound leaves
        # room under what the scene gives (about 35 dB: IF-filter distortion of the FM tone,
        # noise and 8-bit quantisation of a -30 dBFS carrier).
        cases = [("--channel=-850k,20k,4", "fm", 1000.0), ("--channel=950k,12k,4", "am", 400.0)]
        for channel, mode, tone_hz in cases:
            with self.subTest(mode=mode), tempfile.TemporaryDirectory() as folder:
                picture, audio = Path(folder) / "listen.png", Path(folder) / "listen.wav"
                result = self.run_tool("--seconds", 1.0, channel, "--listen", mode, "-o", picture, "--audio", audio)
                self.assertEqual(result.returncode, 0, result.stderr)
                width, height = png_size(picture)
                self.assertEqual(width, PICTURE_PIXELS[0])
                self.assertGreater(height, PICTURE_PIXELS[1])
                with wave.open(str(audio)) as w:
                    self.assertEqual((w.getframerate(), w.getnchannels(), w.getsampwidth()), (48000, 2, 2))
                    self.assertGreater(w.getnframes(), 0.95 * 48000)
                    left = np.frombuffer(w.readframes(w.getnframes()), "<i2").reshape(-1, 2)[:, 0] / 32767.0
                measured = strongest_tone(left, 48000.0, skip_s=0.25)
                self.assertAlmostEqual(measured.frequency_hz, tone_hz, delta=0.5)
                self.assertGreater(measured.sinad_db, 30.0)
                reported = re.search(r"\ntone +([\d.]+) Hz at (-?[\d.]+) dBFS, SINAD ([\d.]+) dB\n", result.stdout)
                self.assertIsNotNone(reported, result.stdout)
                self.assertAlmostEqual(float(reported.group(1)), tone_hz, delta=0.5)
                self.assertAlmostEqual(float(reported.group(3)), measured.sinad_db, delta=1.0)

    def test_listening_to_the_broadcast_station(self):
        # Stereo from the scene's broadcast station: each tone on its own side of the WAV, at
        # least 40 dB over its leak into the other (the scene gives about 50), and the RDS
        # programme data exactly as sent.
        station = SCENE.broadcast
        with tempfile.TemporaryDirectory() as folder:
            audio = Path(folder) / "broadcast.wav"
            result = self.run_tool("--seconds", 2.0, "--channel=-1050k,280k,2", "--listen", "fm-broadcast", "--filter",
                                   "240k", "-o", Path(folder) / "broadcast.png", "--audio", audio)
            self.assertEqual(result.returncode, 0, result.stderr)
            with wave.open(str(audio)) as w:
                pairs = np.frombuffer(w.readframes(w.getnframes()), "<i2").reshape(-1, 2) / 32767.0
        left, right = separation_db(pairs, 48000.0, station.left_hz, station.right_hz)
        self.assertGreater(left, 40.0)
        self.assertGreater(right, 40.0)
        self.assertRegex(result.stdout, r"\nstereo +stereo, blend 1\.000, pilot -20\.9 dB")
        self.assertIn(f"PI {station.pi:04X}, PTY {station.pty}, TP 1, PS '{station.ps}', RT '{station.radio_text}'",
                      result.stdout)
        self.assertRegex(result.stdout, r"blocks \d+ good, 0 corrected, 0 bad")

    def test_refusals_write_nothing(self):
        with tempfile.TemporaryDirectory() as folder:
            folder = Path(folder)
            (folder / "odd.cs8").write_bytes(b"\x00" * 8191)
            (folder / "short.cu8").write_bytes(b"\x80" * 64)
            (folder / "x.bin").write_bytes(b"\x00" * 64)
            output = folder / "out.png"
            output.write_bytes(b"an earlier picture")
            cases = [
                # arguments, exit code, what standard error says
                ([folder / "missing.cs8", "--rate", "1M"], 2, "missing.cs8: no such file"),
                ([folder / "x.bin"], 2, "unknown kind of recording '.bin'"),
                ([folder / "odd.cs8", "--rate", "1M"], 2, "8191 bytes, an odd count"),
                ([folder / "odd.cs8"], 2, "carries no sample rate"),
                ([folder / "short.cu8", "--rate", "1M"], 2, "fewer than one FFT frame"),
                (["--fft-size", 15], 2, "configure: fft_size must be in 16..65536"),
                (["--rate", "2M"], 2, "--rate is for recordings"),
                (["--rate", "fast"], 2, "'fast' is not a frequency"),
                (["--zoom", 13], 2, "configure: zoom_log2 must be in 0..12"),
                (["--zoom", 2, "--zoom-offset", "2M"], 2, "zoom_offset_hz must be within +-sample_rate_hz/2"),
                (["--iq", "fixed:1.1"], 2, "fixed needs a gain and a phase"),
                (["--iq", "fixed:3,0"], 2, "configure: iq_gain must be in 0.5..2"),
                (["--iq", "sometimes"], 2, "is not off, adaptive or fixed:GAIN,PHASE"),
                (["--dc", "track", "--dc-tau", 0], 2, "configure: dc_tau_s must be in 0.001..60"),
                ([folder / "short.cu8", "--rate", "1M", "--impair"], 2, "--impair is for the built-in scene"),
            ]
            for arguments, code, text in cases:
                with self.subTest(arguments=arguments):
                    result = self.run_tool(*arguments, "-o", output)
                    self.assertEqual(result.returncode, code, result.stderr)
                    self.assertIn(text, result.stderr)
                    self.assertEqual(output.read_bytes(), b"an earlier picture")
            self.assertEqual(sorted(p.name for p in folder.iterdir()), ["odd.cs8", "out.png", "short.cu8", "x.bin"])

    def test_a_recording_with_its_metadata(self):
        with tempfile.TemporaryDirectory() as folder:
            folder = Path(folder)
            samples = next(Scene(duration_s=0.2, sample_rate_hz=2.4e6).pieces(1 << 30))
            (folder / "rec.sigmf-data").write_bytes((samples.view(np.uint8) ^ 0x80).tobytes())
            (folder / "rec.sigmf-meta").write_text(
                '{"global": {"core:datatype": "cu8", "core:sample_rate": 2400000, "core:version": "1.0.0"},'
                ' "captures": [{"core:sample_start": 0, "core:frequency": 433920000}]}')
            result = self.run_tool(folder / "rec.sigmf-meta", "-o", folder / "rec.png")
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertRegex(result.stdout, r"\n  1 +433\.32\d+ MHz +-10\.\d dBFS\n")  # 600 kHz below the centre


class SavingThePicture(unittest.TestCase):
    def test_a_failed_write_leaves_the_earlier_file_and_no_part(self):
        class FailingFigure:
            def savefig(self, path, format):
                Path(path).write_bytes(b"half a picture")
                raise OSError(28, "No space left on device")

        with tempfile.TemporaryDirectory() as folder:
            target = Path(folder) / "picture.png"
            target.write_bytes(b"an earlier picture")
            with self.assertRaises(OSError):
                plot.save_figure(FailingFigure(), target)
            self.assertEqual(os.listdir(folder), ["picture.png"])
            self.assertEqual(target.read_bytes(), b"an earlier picture")


if __name__ == "__main__":
    unittest.main()
