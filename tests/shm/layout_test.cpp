// Every field of the mapping's records at the byte offset readers rely on.
// The records are naturally laid out, so a field swapped with a neighbour of
// the same type would pass a check of sizes alone; this names each one.
#include <gtest/gtest.h>

#include <cstddef>

#include "lumetra_shm.h"

namespace {

// Compares the compiled layout of the mapping's records with literal byte offsets, then compares
// the slot geometry lookup with literal numbers. In the first test LMX_FIELD turns a record member
// into a row with its printable name, its compiled offset and the expected one, and a single loop
// checks the rows. A sizeof row closes each record, which also covers padding after the last
// field. The second test looks up each slot kind, compares four numbers and then tries two kinds
// outside the range. The expected values are plain numbers, so a changed constant in the header
// cannot move both sides of a comparison together.
struct FieldCase {
    const char* name;
    // Worked out by offsetof or sizeof when this test is compiled, so it reflects the alignment
    // and padding of the compiler and target in use.
    std::size_t actual;
    // Bytes from the start of the record, or the whole record's size in the sizeof rows.
    std::size_t expected;
};

// Both names are turned into text and the adjacent literals join, so LMX_FIELD(lmx_shm_header,
// version, 8) gets the name "lmx_shm_header.version". Because offsetof needs a real member, a
// renamed or removed field stops the build instead of failing a check. A new field needs its own
// row: without one it is noticed only if it shifts a later field or changes the record's size.
#define LMX_FIELD(record, field, offset) FieldCase{#record "." #field, offsetof(record, field), offset}

TEST(ShmLayout, EveryRecordFieldIsAtItsOffset) {
    // Rows follow offset order within each record, so the distance to the next row bounds a
    // field's extent: channel_blocks runs from 208 to 272, and a change in its 64 bytes would move
    // listen_ab_blocks. The size row matters where the last field does not settle it: reserved in
    // lmx_shm_slot_header starts at 72, yet the record has to fill 128 bytes.
    const FieldCase cases[] = {
        LMX_FIELD(lmx_shm_header, magic, 0),
        LMX_FIELD(lmx_shm_header, version, 8),
        LMX_FIELD(lmx_shm_header, header_bytes, 12),
        LMX_FIELD(lmx_shm_header, total_bytes, 16),
        LMX_FIELD(lmx_shm_header, creator_pid, 24),
        LMX_FIELD(lmx_shm_header, engine_state, 28),
        LMX_FIELD(lmx_shm_header, tag, 32),
        LMX_FIELD(lmx_shm_header, ticks_per_second, 40),
        LMX_FIELD(lmx_shm_header, spectra, 48),
        LMX_FIELD(lmx_shm_header, dropped_transfers, 56),
        LMX_FIELD(lmx_shm_header, bytes_fed, 64),
        LMX_FIELD(lmx_shm_header, transfers, 72),
        LMX_FIELD(lmx_shm_header, clipped_samples, 80),
        LMX_FIELD(lmx_shm_header, samples_in, 88),
        LMX_FIELD(lmx_shm_header, last_feed_ticks, 96),
        LMX_FIELD(lmx_shm_header, peak_dbfs, 104),
        LMX_FIELD(lmx_shm_header, ring_fill, 108),
        LMX_FIELD(lmx_shm_header, cur_trace, 112),
        LMX_FIELD(lmx_shm_header, cur_persist, 116),
        LMX_FIELD(lmx_shm_header, cur_bins, 120),
        LMX_FIELD(lmx_shm_header, cur_iq, 124),
        LMX_FIELD(lmx_shm_header, spectro_rows, 128),
        LMX_FIELD(lmx_shm_header, display_points, 136),
        LMX_FIELD(lmx_shm_header, spectro_rows_max, 140),
        LMX_FIELD(lmx_shm_header, status_arm_id, 144),
        LMX_FIELD(lmx_shm_header, status_armed, 148),
        LMX_FIELD(lmx_shm_header, status_time, 152),
        LMX_FIELD(lmx_shm_header, status_frame, 160),
        LMX_FIELD(lmx_shm_header, status_column, 168),
        LMX_FIELD(lmx_shm_header, status_level_dbfs, 172),
        LMX_FIELD(lmx_shm_header, zs_points, 176),
        LMX_FIELD(lmx_shm_header, zs_entries, 184),
        LMX_FIELD(lmx_shm_header, swept, 192),
        LMX_FIELD(lmx_shm_header, cur_sweep, 196),
        LMX_FIELD(lmx_shm_header, clipped_untrusted, 200),
        LMX_FIELD(lmx_shm_header, channel_blocks, 208),
        LMX_FIELD(lmx_shm_header, listen_ab_blocks, 272),
        LMX_FIELD(lmx_shm_header, listen_ab_blocks2, 280),
        LMX_FIELD(lmx_shm_header, listen_c_blocks, 288),
        LMX_FIELD(lmx_shm_header, listen_d_blocks, 296),
        LMX_FIELD(lmx_shm_header, trigger_events, 304),
        LMX_FIELD(lmx_shm_header, gate_spectra, 312),
        LMX_FIELD(lmx_shm_header, gate_dropped, 320),
        FieldCase{"sizeof lmx_shm_header", sizeof(lmx_shm_header), 328},

        LMX_FIELD(lmx_shm_slot_header, seq, 0),
        LMX_FIELD(lmx_shm_slot_header, tag, 8),
        LMX_FIELD(lmx_shm_slot_header, ticks, 16),
        LMX_FIELD(lmx_shm_slot_header, spectra, 24),
        LMX_FIELD(lmx_shm_slot_header, start_hz, 32),
        LMX_FIELD(lmx_shm_slot_header, step_hz, 40),
        LMX_FIELD(lmx_shm_slot_header, n_points, 48),
        LMX_FIELD(lmx_shm_slot_header, n_traces, 52),
        LMX_FIELD(lmx_shm_slot_header, flags, 56),
        LMX_FIELD(lmx_shm_slot_header, rows, 60),
        LMX_FIELD(lmx_shm_slot_header, aux0, 64),
        LMX_FIELD(lmx_shm_slot_header, aux1, 68),
        LMX_FIELD(lmx_shm_slot_header, reserved, 72),
        FieldCase{"sizeof lmx_shm_slot_header", sizeof(lmx_shm_slot_header), 128},

        LMX_FIELD(lmx_shm_iq_header, seq, 0),
        LMX_FIELD(lmx_shm_iq_header, tag, 8),
        LMX_FIELD(lmx_shm_iq_header, ticks, 16),
        LMX_FIELD(lmx_shm_iq_header, sample_index, 24),
        LMX_FIELD(lmx_shm_iq_header, center_hz, 32),
        LMX_FIELD(lmx_shm_iq_header, sample_rate_hz, 40),
        LMX_FIELD(lmx_shm_iq_header, n_samples, 48),
        LMX_FIELD(lmx_shm_iq_header, request, 52),
        LMX_FIELD(lmx_shm_iq_header, flags, 56),
        LMX_FIELD(lmx_shm_iq_header, reserved, 60),
        FieldCase{"sizeof lmx_shm_iq_header", sizeof(lmx_shm_iq_header), 128},

        LMX_FIELD(lmx_shm_zs_entry, ticks, 0),
        LMX_FIELD(lmx_shm_zs_entry, values_before, 8),
        LMX_FIELD(lmx_shm_zs_entry, tag, 16),
        LMX_FIELD(lmx_shm_zs_entry, point_seconds, 24),
        LMX_FIELD(lmx_shm_zs_entry, center_hz, 32),
        LMX_FIELD(lmx_shm_zs_entry, count, 40),
        LMX_FIELD(lmx_shm_zs_entry, flags, 44),
        FieldCase{"sizeof lmx_shm_zs_entry", sizeof(lmx_shm_zs_entry), 48},

        LMX_FIELD(lmx_shm_spectro_row, ticks, 0),
        LMX_FIELD(lmx_shm_spectro_row, tag, 8),
        LMX_FIELD(lmx_shm_spectro_row, flags, 16),
        LMX_FIELD(lmx_shm_spectro_row, count, 20),
        LMX_FIELD(lmx_shm_spectro_row, start_hz, 24),
        LMX_FIELD(lmx_shm_spectro_row, step_hz, 32),
        FieldCase{"sizeof lmx_shm_spectro_row", sizeof(lmx_shm_spectro_row), 40},

        LMX_FIELD(lmx_shm_channel_entry, ticks, 0),
        LMX_FIELD(lmx_shm_channel_entry, samples_before, 8),
        LMX_FIELD(lmx_shm_channel_entry, stream_index, 16),
        LMX_FIELD(lmx_shm_channel_entry, tag, 24),
        LMX_FIELD(lmx_shm_channel_entry, sample_rate_hz, 32),
        LMX_FIELD(lmx_shm_channel_entry, center_hz, 40),
        LMX_FIELD(lmx_shm_channel_entry, count, 48),
        LMX_FIELD(lmx_shm_channel_entry, gap, 52),
        FieldCase{"sizeof lmx_shm_channel_entry", sizeof(lmx_shm_channel_entry), 56},

        LMX_FIELD(lmx_shm_listen_entry, ticks, 0),
        LMX_FIELD(lmx_shm_listen_entry, samples_before, 8),
        LMX_FIELD(lmx_shm_listen_entry, stream_index, 16),
        LMX_FIELD(lmx_shm_listen_entry, count, 24),
        LMX_FIELD(lmx_shm_listen_entry, gap, 28),
        LMX_FIELD(lmx_shm_listen_entry, mode, 32),
        LMX_FIELD(lmx_shm_listen_entry, values, 36),
        FieldCase{"sizeof lmx_shm_listen_entry", sizeof(lmx_shm_listen_entry), 56},

        LMX_FIELD(lmx_shm_trigger_event, number_plus_one, 0),
        LMX_FIELD(lmx_shm_trigger_event, start, 8),
        LMX_FIELD(lmx_shm_trigger_event, end, 16),
        LMX_FIELD(lmx_shm_trigger_event, ticks, 24),
        LMX_FIELD(lmx_shm_trigger_event, kind, 32),
        LMX_FIELD(lmx_shm_trigger_event, first_flag, 36),
        LMX_FIELD(lmx_shm_trigger_event, peak_dbfs, 40),
        LMX_FIELD(lmx_shm_trigger_event, duration_s, 48),
        FieldCase{"sizeof lmx_shm_trigger_event", sizeof(lmx_shm_trigger_event), 56},
    };
    // A failed EXPECT lets the loop continue, so one inserted field is reported together with
    // every row it displaced.
    for (const FieldCase& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

// Slot kinds: where slot 0 starts, the stride, how many, and the header word
// that names the newest one.
TEST(ShmLayout, SlotKindGeometries) {
    struct KindCase {
        int kind;
        // The offset is in bytes from the start of the mapping and the stride in bytes from one
        // slot to the next. index_word is a byte offset into lmx_shm_header, so 112 is where the
        // first test finds cur_trace. The gate kinds carry 0, which cannot be mistaken for an
        // index word because magic sits there.
        uint32_t offset, stride, count, index_word;
    };
    // A region's end follows from its row. Three trace slots of 98624 bytes take 0x483C0 bytes, so
    // from 0x1000 they end at 0x493C0; rounded up to a multiple of 0x1000 that is 0x4A000, where
    // the persistence slots start. Changing a stride or count therefore tends to move later
    // offsets as well.
    const KindCase cases[] = {
        {LMX_SHM_SLOT_TRACE, 0x0001000, 98624, 3, 112},         {LMX_SHM_SLOT_PERSIST, 0x004A000, 4194432, 3, 116},
        {LMX_SHM_SLOT_BINS, 0x0C4B000, 262272, 3, 120},         {LMX_SHM_SLOT_IQ, 0x2D20000, 2097280, 2, 124},
        {LMX_SHM_SLOT_SWEEP, 0x3D51000, 2400384, 3, 196},       {LMX_SHM_SLOT_GATE_TRACE, 0x5B94000, 98624, 3, 0},
        {LMX_SHM_SLOT_GATE_SPECTRUM, 0x5BDD000, 262336, 3, 0},
    };
    for (const KindCase& c : cases) {
        const lmx_shm_slot_geometry* g = lmx_shm_slot_geometry_of(c.kind);
        // Has to be an ASSERT: the lines below dereference g, and a null result would crash the
        // test program instead of failing this test.
        ASSERT_NE(g, nullptr) << c.kind;
        EXPECT_EQ(g->offset, c.offset) << c.kind;
        EXPECT_EQ(g->stride, c.stride) << c.kind;
        EXPECT_EQ(g->count, c.count) << c.kind;
        EXPECT_EQ(g->index_word, c.index_word) << c.kind;
    }
    // One value past the last kind and one below the first: null is how the lookup reports an
    // unknown kind, so callers can test for it before using the geometry.
    EXPECT_EQ(lmx_shm_slot_geometry_of(LMX_SHM_SLOT_KINDS), nullptr);
    EXPECT_EQ(lmx_shm_slot_geometry_of(-1), nullptr);
}

}  // namespace
