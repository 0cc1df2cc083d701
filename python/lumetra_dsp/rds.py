"""RDS decoding of the engine's RDS bit stream (ring D of the mapping), and the matching encoder.

Each byte the engine publishes is one RDS data bit (already differentially decoded) in bit 0, and a
confidence from 0 to 127 in bits 1 to 7:

    decoder = RdsDecoder()
    decoder.feed(ring_d_bytes)
    decoder.pi, decoder.ps, decoder.rt, decoder.pty, decoder.tp, decoder.ta

A block is 16 data bits and a 10-bit checkword; the checkword is the remainder of the data times x^10
modulo g(x) = x^10 + x^8 + x^7 + x^5 + x^4 + x^3 + 1, plus the offset word of the block's place in the group
(A, B, C or C', D). So the remainder of a whole received block is its offset word when no bit is wrong,
and that is how blocks are found in the bit stream (synchronisation by syndrome) and checked afterwards.

Error correction: the code corrects any burst of up to 5 wrong bits, but every correction also turns
some wrong blocks into wrong "corrected" ones. It is only attempted where it is safe: while the decoder
is synchronised (the block's place is known, so the offset word is not guessed), for bursts of at most
`max_burst` bits (2 by default), and only when every bit the correction flips was received with no more
confidence than the block's median bit. A block that fails is counted bad and its group is dropped.
"""

from collections import deque
from dataclasses import dataclass, field

import numpy as np

CHECK_POLY = 0b10110111001  # g(x) = x^10 + x^8 + x^7 + x^5 + x^4 + x^3 + 1
BLOCK_BITS = 26
GROUP_BITS = 4 * BLOCK_BITS
OFFSET_WORDS = {"A": 0x0FC, "B": 0x198, "C": 0x168, "C'": 0x350, "D": 0x1B4}
# The place of each offset word in a group (C and C' share place 2).
PLACE_OF = {"A": 0, "B": 1, "C": 2, "C'": 2, "D": 3}
KIND_OF_SYNDROME = {word: kind for kind, word in OFFSET_WORDS.items()}

SYNC_WINDOW_BLOCKS = 50  # blocks looked back on to decide that synchronisation is lost
SYNC_LOSS_BAD_BLOCKS = 20  # bad blocks among them that end it
# Groups a decoder may miss where the block grid breaks: the bad blocks that end synchronisation,
# the two blocks that find it again, and a group's worth of margin.
RESYNC_GROUPS = -(-(SYNC_LOSS_BAD_BLOCKS + 1 + 2) // 4) + 1
MAX_CORRECTABLE_BURST = 5


def remainder(word, bits):
    """The remainder modulo g(x) of the `bits`-bit word read as a polynomial, most significant bit first."""
    for shift in range(bits - 1, 9, -1):
        if word >> shift & 1:
            word ^= CHECK_POLY << (shift - 10)
    return word


def block_word(data, kind):
    """The 26-bit block for 16 data bits at the place of the offset word `kind`."""
    return (data << 10) | (remainder(data << 10, BLOCK_BITS) ^ OFFSET_WORDS[kind])


def _burst_table(max_burst):
    """Syndrome of each burst error of up to `max_burst` bits within a block -> that error pattern."""
    table = {}
    for length in range(1, max_burst + 1):
        first, last = 1 << (length - 1), 1 << length
        for pattern in range(first, last):  # bursts begin and end with a wrong bit
            if not pattern & 1:
                continue
            for position in range(BLOCK_BITS - length + 1):
                error = pattern << position
                table.setdefault(remainder(error, BLOCK_BITS), error)
    return table


@dataclass
class RdsCounts:
    blocks_good: int = 0
    blocks_corrected: int = 0
    blocks_bad: int = 0
    groups: dict = field(default_factory=dict)  # "0A", "2B", ... -> groups decoded
    sync_acquired: int = 0
    sync_lost: int = 0


def _char(code):
    """RDS text characters: the printable ASCII range maps to itself; others are shown as '?'."""
    return chr(code) if 0x20 <= code <= 0x7E else "?"


class _Text:
    """A text received in segments (PS: 4 segments of 2, RT: 16 of 4 or of 2)."""

    def __init__(self, length):
        self.chars = [" "] * length
        self.received = [False] * length

    def put(self, position, codes):
        for offset, code in enumerate(codes):
            if position + offset < len(self.chars):
                self.chars[position + offset] = "\r" if code == 0x0D else _char(code)
                self.received[position + offset] = True

    def text(self):
        joined = "".join(self.chars)
        return joined.split("\r", 1)[0]

    def complete(self):
        end = "".join(self.chars).find("\r")
        upto = len(self.chars) if end < 0 else end
        return all(self.received[:upto])


class RdsDecoder:
    """Block synchronisation, error checking and correction, and groups 0A/0B (PS, TA) and 2A/2B (RT)
    with PI, PTY and TP from every group. Feed it any number of bytes at a time."""

    def __init__(self, max_burst=2):
        if not 0 <= max_burst <= MAX_CORRECTABLE_BURST:
            raise ValueError(f"max_burst must be 0 to {MAX_CORRECTABLE_BURST}")
        self.max_burst = max_burst
        self._bursts = _burst_table(max_burst) if max_burst else {}
        self.counts = RdsCounts()
        self.pi = None
        self.pty = None
        self.tp = None
        self.ta = None
        self._ps = _Text(8)
        self._rt = _Text(64)
        self._rt_flag = None
        self._register = 0  # the last 26 bits, newest in bit 0
        self._confidence = deque([0] * BLOCK_BITS, maxlen=BLOCK_BITS)  # by bit position, newest at 0
        self._bits_seen = 0
        self._synced = False
        self._last_found = None  # (bit index, place) of the last block found while searching
        self._next_block_end = 0
        self._next_place = 0
        self._history = []  # recent block results while synchronised: True when bad
        self._group = [None] * 4

    @property
    def synchronised(self):
        return self._synced

    @property
    def ps(self):
        return self._ps.text()

    @property
    def ps_complete(self):
        return self._ps.complete()

    @property
    def rt(self):
        return self._rt.text().rstrip(" ")

    @property
    def rt_complete(self):
        return self._rt.complete()

    def feed(self, data):
        raw = data if isinstance(data, np.ndarray) else np.frombuffer(bytes(data), dtype=np.uint8)
        for byte in raw.astype(np.uint8, copy=False).ravel().tolist():
            self._push(byte & 1, byte >> 1)

    def _push(self, bit, confidence):
        self._register = ((self._register << 1) | bit) & ((1 << BLOCK_BITS) - 1)
        self._confidence.appendleft(confidence)
        self._bits_seen += 1
        if self._bits_seen < BLOCK_BITS:
            return
        if self._synced:
            if self._bits_seen == self._next_block_end:
                self._take_synced_block()
        else:
            self._search()

    def _search(self):
        kind = KIND_OF_SYNDROME.get(remainder(self._register, BLOCK_BITS))
        if kind is None:
            return
        place, here = PLACE_OF[kind], self._bits_seen
        if self._last_found is not None:
            then, then_place = self._last_found
            distance = here - then
            if distance % BLOCK_BITS == 0 and (then_place + distance // BLOCK_BITS) % 4 == place:
                self._synced = True
                self.counts.sync_acquired += 1
                self._history = []
                self._group = [None] * 4
                self._accept(place, self._register >> 10)
                self._next_block_end = here + BLOCK_BITS
                self._next_place = (place + 1) % 4
                return
        self._last_found = (here, place)

    def _take_synced_block(self):
        place = self._next_place
        data = self._checked_data(place)
        bad = data is None
        self._history = (self._history + [bad])[-SYNC_WINDOW_BLOCKS:]
        if bad:
            self.counts.blocks_bad += 1
            self._group = [None] * 4
        else:
            self._accept(place, data)
        self._next_block_end += BLOCK_BITS
        self._next_place = (place + 1) % 4
        if sum(self._history) > SYNC_LOSS_BAD_BLOCKS:
            self._synced = False
            self._last_found = None
            self.counts.sync_lost += 1

    def _checked_data(self, place):
        """The block's 16 data bits when it is right at `place`, or safely corrected; else None."""
        word = self._register
        syndrome = remainder(word, BLOCK_BITS)
        kinds = ("C", "C'") if place == 2 else (next(k for k, p in PLACE_OF.items() if p == place),)
        for kind in kinds:
            if syndrome == OFFSET_WORDS[kind]:
                self.counts.blocks_good += 1
                return word >> 10
        for kind in kinds:
            error = self._bursts.get(syndrome ^ OFFSET_WORDS[kind])
            if error is not None and self._flips_only_doubtful_bits(error):
                self.counts.blocks_corrected += 1
                return (word ^ error) >> 10
        return None

    def _flips_only_doubtful_bits(self, error):
        flipped = max(c for i, c in enumerate(self._confidence) if error >> i & 1)
        return flipped <= sorted(self._confidence)[BLOCK_BITS // 2]

    def _accept(self, place, data):
        if place == 0:
            self._group = [data, None, None, None]
            return
        self._group[place] = data
        if place == 3 and None not in self._group:
            self._decode_group(*self._group)
            self._group = [None] * 4

    def _decode_group(self, a, b, c, d):
        group_type, version_b = b >> 12, b >> 11 & 1
        name = f"{group_type}{'B' if version_b else 'A'}"
        self.counts.groups[name] = self.counts.groups.get(name, 0) + 1
        self.pi = a
        self.tp = bool(b >> 10 & 1)
        self.pty = b >> 5 & 0x1F
        if group_type == 0:
            self.ta = bool(b >> 4 & 1)
            self._ps.put(2 * (b & 3), (d >> 8, d & 0xFF))
        elif group_type == 2:
            flag, segment = b >> 4 & 1, b & 0xF
            if self._rt_flag is not None and flag != self._rt_flag:
                self._rt = _Text(64)
            self._rt_flag = flag
            if version_b:
                self._rt.put(2 * segment, (d >> 8, d & 0xFF))
            else:
                self._rt.put(4 * segment, (c >> 8, c & 0xFF, d >> 8, d & 0xFF))


def encode_groups(pi, ps, rt, pty=0, tp=False, ta=False, rt_flag=0):
    """One cycle of groups carrying a station: four 0A groups for the 8-character PS, then 2A groups for
    the radio text (up to 64 characters, ended by a carriage return when shorter). Each group is the
    four 16-bit data words of blocks A, B, C and D."""
    ps = ps.ljust(8)[:8].encode("ascii")
    text = rt[:64].encode("ascii")
    if len(text) < 64:
        text += b"\r"
    text = text.ljust(4 * ((len(text) + 3) // 4))
    common = (int(tp) << 10) | (pty & 0x1F) << 5
    groups = []
    for segment in range(4):
        b = (0 << 12) | common | int(ta) << 4 | segment
        groups.append((pi, b, 0xE0CD, ps[2 * segment] << 8 | ps[2 * segment + 1]))  # 0xE0CD: no AF list
    for segment in range(len(text) // 4):
        b = (2 << 12) | common | (rt_flag & 1) << 4 | segment
        chunk = text[4 * segment:4 * segment + 4]
        groups.append((pi, b, chunk[0] << 8 | chunk[1], chunk[2] << 8 | chunk[3]))
    return groups


def group_bits(groups):
    """The data bits (before differential encoding) of groups of four data words, most significant first."""
    bits = []
    for a, b, c, d in groups:
        version_b = b >> 11 & 1
        for data, kind in zip((a, b, c, d), ("A", "B", "C'" if version_b else "C", "D")):
            word = block_word(data, kind)
            bits.extend(word >> shift & 1 for shift in range(BLOCK_BITS - 1, -1, -1))
    return np.array(bits, dtype=np.uint8)


def repeating_bits(groups, n_bits):
    """The data bits of a stream that starts over every `n_bits` bits, for a signal played in a loop:
    the cycle of `groups` over and over, as many whole groups as fit before at least one filler bit;
    then the filler, zeros with the last bit making the number of ones even, so that the
    differentially encoded stream repeats as well. Unless `n_bits` is a whole number of blocks the
    block grid breaks where the stream starts over: a decoder loses synchronisation there and finds
    it again within RESYNC_GROUPS, and the groups it missed come again before the next break."""
    whole = (n_bits - 1) // GROUP_BITS
    if whole < len(groups) + RESYNC_GROUPS:
        raise ValueError(f"{n_bits} bits hold {whole} whole groups: a cycle of {len(groups)} groups needs "
                         f"{len(groups) + RESYNC_GROUPS} to repeat")
    bits = np.zeros(n_bits, dtype=np.uint8)
    bits[:whole * GROUP_BITS] = group_bits([groups[i % len(groups)] for i in range(whole)])
    bits[-1] = np.sum(bits) % 2
    return bits


def differential_encode(bits, previous=0):
    """The transmitted bit stream: each bit is the previous transmitted bit XOR the data bit."""
    out = np.empty(len(bits), dtype=np.uint8)
    for i, bit in enumerate(bits):
        previous ^= int(bit)
        out[i] = previous
    return out
