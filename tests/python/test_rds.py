"""The RDS decoder against groups made by its encoder: clean streams decode to the station exactly,
bit errors are corrected only where it is safe, and noise never yields an accepted group."""

import unittest

import numpy as np

from lumetra_dsp.rds import (BLOCK_BITS, GROUP_BITS, MAX_CORRECTABLE_BURST, OFFSET_WORDS, RESYNC_GROUPS,
                             RdsDecoder, _burst_table, _Text, block_word, differential_encode, encode_groups,
                             group_bits, remainder, repeating_bits)

STATION = dict(pi=0xC0DE, ps="LUMETRA", rt="Test tones: 1 kHz left, 3 kHz right", pty=10, tp=True, ta=False)


def stream(groups, repeats=3, lead_in=37, confidence=100, seed=1):
    """Bytes as the engine publishes them: random lead-in bits, then the groups' bits `repeats` times."""
    rng = np.random.default_rng(seed)
    bits = np.concatenate([rng.integers(0, 2, lead_in, dtype=np.uint8)] + [group_bits(groups)] * repeats)
    return bits | np.uint8(confidence << 1)


def decoded(data, **kwargs):
    decoder = RdsDecoder(**kwargs)
    decoder.feed(data)
    return decoder


class Code(unittest.TestCase):
    def test_blocks_leave_their_offset_word_as_remainder(self):
        for kind, word in OFFSET_WORDS.items():
            for data in (0, 1, 0x8000, 0xC0DE, 0xFFFF):
                self.assertEqual(remainder(block_word(data, kind), BLOCK_BITS), word, (kind, hex(data)))

    def test_every_burst_up_to_five_bits_has_its_own_syndrome(self):
        # True of the RDS generator polynomial; a wrong polynomial makes bursts collide.
        bursts = sum(1 << max(length - 2, 0) for length in range(1, 6) for _ in range(BLOCK_BITS - length + 1))
        self.assertEqual(len(_burst_table(MAX_CORRECTABLE_BURST)), bursts)
        self.assertNotIn(0, _burst_table(MAX_CORRECTABLE_BURST))


class Decoding(unittest.TestCase):
    def test_clean_stream_gives_the_station(self):
        d = decoded(stream(encode_groups(**STATION)))
        self.assertEqual((d.pi, d.ps, d.rt, d.pty, d.tp, d.ta), (0xC0DE, "LUMETRA ", STATION["rt"], 10, True, False))
        self.assertTrue(d.ps_complete and d.rt_complete and d.synchronised)
        self.assertEqual(d.counts.blocks_bad + d.counts.blocks_corrected, 0)
        self.assertEqual(d.counts.groups["0A"] + d.counts.groups["2A"], 3 * len(encode_groups(**STATION)) - 1)

    def test_version_b_groups(self):
        groups = [(0x1234, (0 << 12) | (1 << 11) | 5 << 5 | 1 << 4 | seg, 0x1234, ord("AB"[0]) << 8 | ord(c))
                  for seg, c in enumerate("1234")]
        groups += [(0x1234, (2 << 12) | (1 << 11) | 5 << 5 | seg, 0x1234, ord(text[0]) << 8 | ord(text[1]))
                   for seg, text in enumerate(["Hi", " 2", "B\r"])]
        d = decoded(stream(groups))
        self.assertEqual((d.pi, d.ps, d.rt, d.ta, d.pty), (0x1234, "A1A2A3A4", "Hi 2B", True, 5))
        self.assertEqual(set(d.counts.groups), {"0B", "2B"})

    def test_text_flag_change_clears_the_old_radio_text(self):
        old = encode_groups(**{**STATION, "rt": "An old and much longer radio text"})
        new = encode_groups(**{**STATION, "rt": "New", "ta": False}, rt_flag=1)
        d = decoded(np.concatenate([stream(old, repeats=2), stream(new, repeats=2, lead_in=0)]))
        self.assertEqual(d.rt, "New")

    def test_bursts_on_doubtful_bits_are_corrected(self):
        data = stream(encode_groups(**STATION), repeats=2)
        start = 37 + 26 * 9  # a block well after synchronisation
        for offset in (3, 11):
            data[start + offset] ^= 1
            data[start + offset] = data[start + offset] & 1 | 10 << 1  # received with little confidence
        data[start + 12] ^= 1
        data[start + 12] = data[start + 12] & 1 | 10 << 1
        d = decoded(data, max_burst=2)
        self.assertEqual(d.counts.blocks_corrected, 0, "a three-bit spread is beyond a 2-bit burst")
        self.assertEqual(d.counts.blocks_bad, 1)
        d = decoded(data, max_burst=5)
        self.assertEqual((d.counts.blocks_corrected, d.counts.blocks_bad), (0, 1), "bits 3 and 12 span 10")
        data[start + 3] ^= 1  # leave the burst 11..12
        d = decoded(data, max_burst=2)
        self.assertEqual((d.counts.blocks_corrected, d.counts.blocks_bad), (1, 0))
        self.assertEqual((d.ps, d.rt), ("LUMETRA ", STATION["rt"]))

    def test_confident_bits_are_not_flipped(self):
        data = stream(encode_groups(**STATION), repeats=2)
        wrong = 37 + 26 * 9 + 5
        data[wrong] = (data[wrong] ^ 1) & 1 | 127 << 1  # one wrong bit, more confident than the rest
        d = decoded(data)
        self.assertEqual((d.counts.blocks_corrected, d.counts.blocks_bad), (0, 1))

    def test_noise_gives_no_group(self):
        rng = np.random.default_rng(7)
        noise = rng.integers(0, 256, 200_000, dtype=np.uint8)
        d = decoded(noise)
        self.assertEqual(d.counts.groups, {})
        self.assertIsNone(d.pi)

    def test_synchronisation_is_lost_and_found_again(self):
        rng = np.random.default_rng(3)
        good = stream(encode_groups(**STATION), repeats=2)
        d = decoded(np.concatenate([good, rng.integers(0, 256, 26 * 60, dtype=np.uint8), good]))
        self.assertEqual((d.counts.sync_acquired, d.counts.sync_lost), (2, 1))
        self.assertEqual(d.ps, "LUMETRA ")

    def test_feed_in_pieces_equals_feed_at_once(self):
        data = stream(encode_groups(**STATION))
        whole, pieces = decoded(data), RdsDecoder()
        for start in range(0, len(data), 7):
            pieces.feed(bytes(data[start:start + 7]))
        self.assertEqual((pieces.counts, pieces.rt, pieces.ps), (whole.counts, whole.rt, whole.ps))


class Repeating(unittest.TestCase):
    def test_every_pass_brings_the_whole_cycle_despite_the_break(self):
        groups = encode_groups(**STATION)
        # Two seconds (22 whole groups and 87 filler bits), and the shortest repeat allowed.
        for n_bits in (2375, (len(groups) + RESYNC_GROUPS) * GROUP_BITS + 1):
            bits = repeating_bits(groups, n_bits)
            self.assertEqual(bits.size, n_bits)
            self.assertEqual(differential_encode(bits)[-1], 0, "the encoded stream starts over where it began")
            looped = np.tile(bits | np.uint8(100 << 1), 2)
            for before in (300, 1000, n_bits - 1):  # bits of a pass seen before the break
                with self.subTest(n_bits=n_bits, before=before):
                    d = decoded(looped[n_bits - before:n_bits])
                    self.assertTrue(d.synchronised)
                    d._ps, d._rt = _Text(8), _Text(64)  # only what comes after the break counts
                    d.feed(looped[n_bits:])
                    self.assertEqual((d.ps, d.rt), ("LUMETRA ", STATION["rt"]))
                    self.assertEqual(d.counts.sync_lost, 1)

    def test_too_short_a_repeat_is_refused(self):
        groups = encode_groups(**STATION)
        with self.assertRaisesRegex(ValueError, "a cycle of 13 groups needs 20"):
            repeating_bits(groups, 20 * GROUP_BITS)  # 19 whole groups before the filler


if __name__ == "__main__":
    unittest.main()
