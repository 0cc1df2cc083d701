"""Reading the channel and listen rings of a mapping: channel blocks as complex64 samples and
the demodulator's audio (rings A and B) as float32, each with its block headers (time stamps,
stream sample indices, gap flags). Used through `MappingReader.channel_blocks` and
`MappingReader.listen_audio`.

The rings are append-only: a block's data is written before its count, the header's counter
last. A read copies blocks `since` .. newest and drops those the engine overwrote meanwhile
(`lost` counts the blocks from `since` on that were gone). Without `include_open` the newest
block, which may still grow, is left for the next read: pass the result's `end` as `since`
to read on without repeats or gaps.
"""

from dataclasses import dataclass

import numpy as np

CHANNEL_TABLE_OFFSET = 0x4430000
CHANNEL_BLOCKS_OFFSET = 0x4437000
CHANNEL_BLOCK_SAMPLES = 4096
CHANNEL_SLOTS = 64
CHANNEL_BLOCKS_WORD = 208          # header: channel_blocks[8]
LISTEN_A_TABLE_OFFSET = 0x5437000
LISTEN_A_DATA_OFFSET = 0x543B000
LISTEN_B_DATA_OFFSET = 0x563F000
LISTEN_BLOCK_SAMPLES = 960
LISTEN_SLOTS = 273
LISTEN_AB_BLOCKS2_WORD = 280       # header: listen_ab_blocks2, written after listen_ab_blocks
AUDIO_RATE_HZ = 48000.0

CHANNEL_ENTRY_DTYPE = np.dtype([
    ("ticks", "<u8"), ("samples_before", "<u8"), ("stream_index", "<u8"), ("tag", "<u8"),
    ("sample_rate_hz", "<f8"), ("center_hz", "<f8"), ("count", "<u4"), ("gap", "<u4")])
LISTEN_ENTRY_DTYPE = np.dtype([
    ("ticks", "<u8"), ("samples_before", "<u8"), ("stream_index", "<u8"), ("count", "<u4"), ("gap", "<u4"),
    ("mode", "<u4"), ("values", "<u4", (4,)), ("unused", "<u4")])
assert CHANNEL_ENTRY_DTYPE.itemsize == 56 and LISTEN_ENTRY_DTYPE.itemsize == 56


@dataclass
class ChannelBlocks:
    """Blocks first .. end-1 of one channel: headers (CHANNEL_ENTRY_DTYPE), samples (complex64,
    full-scale units, all blocks back to back; block k starts at offsets[k])."""

    first: int
    end: int
    headers: np.ndarray
    samples: np.ndarray
    offsets: np.ndarray
    lost: int


@dataclass
class ListenAudio:
    """Audio blocks first .. end-1: headers (LISTEN_ENTRY_DTYPE; values: the demodulator's
    block values), pairs (n, 2) float32 left and right (ring A), mono (n,) float32 (ring B)."""

    first: int
    end: int
    headers: np.ndarray
    pairs: np.ndarray
    mono: np.ndarray
    offsets: np.ndarray
    lost: int


def _span(count_now, since, slots, include_open):
    end = count_now if include_open else max(count_now - 1, 0)
    return max(since, count_now - (slots - 1), 0), end


def _kept(first, end, count_after, slots):
    """Blocks of [first, end) not overwritten once the counter reads `count_after`: the writer
    may already be filling the slot of count_after - slots."""
    return min(end, max(first, count_after - (slots - 1)))


def read_channel_blocks(view, channel, since=0, include_open=False):
    if not 0 <= channel < 8:
        raise ValueError(f"channel {channel} is not 0..7")
    word = CHANNEL_BLOCKS_WORD + 8 * channel
    counter = lambda: int(view[word:word + 8].view(np.uint64)[0])  # noqa: E731
    first, end = _span(counter(), since, CHANNEL_SLOTS, include_open)
    slots = CHANNEL_SLOTS * channel + np.arange(first, end) % CHANNEL_SLOTS
    table = view[CHANNEL_TABLE_OFFSET:CHANNEL_TABLE_OFFSET + 56 * 8 * CHANNEL_SLOTS].view(CHANNEL_ENTRY_DTYPE)
    headers = table[slots].copy()
    blocks = view[CHANNEL_BLOCKS_OFFSET:CHANNEL_BLOCKS_OFFSET + 8 * CHANNEL_BLOCK_SAMPLES * 8 * CHANNEL_SLOTS]
    blocks = blocks.view(np.complex64).reshape(8 * CHANNEL_SLOTS, CHANNEL_BLOCK_SAMPLES)
    counts = np.minimum(headers["count"], CHANNEL_BLOCK_SAMPLES)
    pieces = [blocks[s, :n].copy() for s, n in zip(slots, counts)]
    kept = _kept(first, end, counter(), CHANNEL_SLOTS)
    drop = kept - first
    headers, pieces, counts = headers[drop:], pieces[drop:], counts[drop:]
    samples = np.concatenate(pieces) if pieces else np.empty(0, np.complex64)
    offsets = np.concatenate(([0], np.cumsum(counts)[:-1])).astype(np.int64) if pieces else np.empty(0, np.int64)
    return ChannelBlocks(kept, end, headers, samples, offsets, max(0, kept - since))


def read_listen_audio(view, since=0, include_open=False):
    counter = lambda: int(view[LISTEN_AB_BLOCKS2_WORD:LISTEN_AB_BLOCKS2_WORD + 8].view(np.uint64)[0])  # noqa: E731
    first, end = _span(counter(), since, LISTEN_SLOTS, include_open)
    slots = np.arange(first, end) % LISTEN_SLOTS
    table = view[LISTEN_A_TABLE_OFFSET:LISTEN_A_TABLE_OFFSET + 56 * LISTEN_SLOTS].view(LISTEN_ENTRY_DTYPE)
    headers = table[slots].copy()
    a = view[LISTEN_A_DATA_OFFSET:LISTEN_A_DATA_OFFSET + 8 * LISTEN_BLOCK_SAMPLES * LISTEN_SLOTS]
    a = a.view("<f4").reshape(LISTEN_SLOTS, LISTEN_BLOCK_SAMPLES, 2)
    b = view[LISTEN_B_DATA_OFFSET:LISTEN_B_DATA_OFFSET + 4 * LISTEN_BLOCK_SAMPLES * LISTEN_SLOTS]
    b = b.view("<f4").reshape(LISTEN_SLOTS, LISTEN_BLOCK_SAMPLES)
    counts = np.minimum(headers["count"], LISTEN_BLOCK_SAMPLES)
    pairs = [a[s, :n].copy() for s, n in zip(slots, counts)]
    mono = [b[s, :n].copy() for s, n in zip(slots, counts)]
    kept = _kept(first, end, counter(), LISTEN_SLOTS)
    drop = kept - first
    headers, pairs, mono, counts = headers[drop:], pairs[drop:], mono[drop:], counts[drop:]
    offsets = np.concatenate(([0], np.cumsum(counts)[:-1])).astype(np.int64) if pairs else np.empty(0, np.int64)
    return ListenAudio(kept, end, headers,
                       np.concatenate(pairs) if pairs else np.empty((0, 2), np.float32),
                       np.concatenate(mono) if mono else np.empty(0, np.float32), offsets, max(0, kept - since))


LISTEN_C_TABLE_OFFSET = 0x573F000
LISTEN_C_DATA_OFFSET = 0x5743000
LISTEN_C_BLOCK_VALUES = 4096
LISTEN_C_SLOTS = 256
LISTEN_C_BLOCKS_WORD = 288         # header: listen_c_blocks
LISTEN_D_TABLE_OFFSET = 0x5B43000
LISTEN_D_DATA_OFFSET = 0x5B4C000
LISTEN_D_BLOCK_BYTES = 104
LISTEN_D_SLOTS = 630
LISTEN_D_BLOCKS_WORD = 296         # header: listen_d_blocks


@dataclass
class ListenStream:
    """Blocks first .. end-1 of ring C (values: the multiplex in Hz, float32) or ring D (values:
    RDS bytes, uint8: bit 0 the data bit, bits 1..7 a confidence 0..127); headers are
    CHANNEL_ENTRY_DTYPE (sample_rate_hz is the values' rate, 1187.5 in ring D)."""

    first: int
    end: int
    headers: np.ndarray
    values: np.ndarray
    offsets: np.ndarray
    lost: int


def _read_stream(view, since, include_open, table_offset, data_offset, slots, block_items, dtype, word):
    counter = lambda: int(view[word:word + 8].view(np.uint64)[0])  # noqa: E731
    first, end = _span(counter(), since, slots, include_open)
    slot = np.arange(first, end) % slots
    table = view[table_offset:table_offset + 56 * slots].view(CHANNEL_ENTRY_DTYPE)
    headers = table[slot].copy()
    item = np.dtype(dtype).itemsize
    data = view[data_offset:data_offset + item * block_items * slots].view(dtype).reshape(slots, block_items)
    counts = np.minimum(headers["count"], block_items)
    pieces = [data[s, :n].copy() for s, n in zip(slot, counts)]
    kept = _kept(first, end, counter(), slots)
    drop = kept - first
    headers, pieces, counts = headers[drop:], pieces[drop:], counts[drop:]
    offsets = np.concatenate(([0], np.cumsum(counts)[:-1])).astype(np.int64) if pieces else np.empty(0, np.int64)
    values = np.concatenate(pieces) if pieces else np.empty(0, dtype)
    return ListenStream(kept, end, headers, values, offsets, max(0, kept - since))


def read_listen_mpx(view, since=0, include_open=False):
    return _read_stream(view, since, include_open, LISTEN_C_TABLE_OFFSET, LISTEN_C_DATA_OFFSET, LISTEN_C_SLOTS,
                        LISTEN_C_BLOCK_VALUES, "<f4", LISTEN_C_BLOCKS_WORD)


def read_listen_rds(view, since=0, include_open=False):
    return _read_stream(view, since, include_open, LISTEN_D_TABLE_OFFSET, LISTEN_D_DATA_OFFSET, LISTEN_D_SLOTS,
                        LISTEN_D_BLOCK_BYTES, np.uint8, LISTEN_D_BLOCKS_WORD)
