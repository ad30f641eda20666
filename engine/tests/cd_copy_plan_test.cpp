// The layout of a CD copy: where each track is written, what is read for it, and the models
// whose addresses leave nothing sensible to read.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "images/copy_writers.h"
#include "images/disc_model.h"
#include "orvantix.h"

namespace {

using namespace orv;

// Builds small CD models by hand, runs PlanCdCopy on them and checks the plan, with no drive or
// image file involved. Cd makes one track record, and Model turns a list of them into the two
// track lists of a DiscModel and lets AssignImageOffsets place the data. The first test expects a
// plan for each row and hands it to that row's own check. The second expects a refusal, whose code
// depends on whether the source is an image or a drive.
ImageTrackRecord Cd(uint32_t type, uint32_t start, uint32_t length, uint16_t number, uint16_t session)
{
    ImageTrackRecord t;
    t.start = start;
    t.length = length;
    t.type = type;
    t.sectorSize = type == ORV_TRACK_MODE1 ? 2048 : 2352;
    t.number = number;
    t.session = session;
    return t;
}

// First list as given; second list with the exact lengths.
DiscModel Model(std::vector<ImageTrackRecord> first, std::vector<uint32_t> exact)
{
    // The second list starts as a copy of the first and differs in length alone. An exact length
    // shorter than the record's means that the rest of the record is gap: 1150 against 1000 leaves
    // 150 blocks. There must be no more exact lengths than tracks, as the loop indexes the second
    // list by them.
    DiscModel m;
    m.header.profile = 0x09;
    m.first = first;
    m.second = first;
    for (size_t i = 0; i < exact.size(); ++i) m.second[i].length = exact[i];
    AssignImageOffsets(&m);
    return m;
}

TEST(CdCopyPlan, WritesAndReads)
{
    // The gap between the sessions decides the first length: 12402 - 11402 = 1000, two blocks less
    // than the record's 1002. The last track has no successor to measure from, and its 602 becomes
    // 600.
    const DiscModel twoSessions = Model({Cd(ORV_TRACK_MODE1, 0, 1002, 1, 1), Cd(ORV_TRACK_MODE1, 12402, 602, 2, 2)},
                                        {1002, 602});
    const DiscModel lateStart = Model({Cd(ORV_TRACK_MODE1, 150, 1002, 1, 1), Cd(ORV_TRACK_MODE1, 1304, 500, 2, 1)},
                                      {1002, 500});
    const DiscModel gap = Model({Cd(ORV_TRACK_AUDIO, 0, 1150, 1, 1), Cd(ORV_TRACK_AUDIO, 1150, 800, 2, 1)}, {1000, 800});
    // The exact length of 990 differs from the record on purpose. The plan has to follow the
    // addresses, 12400 - 11400 = 1000, and not the 990.
    const DiscModel daoSessions =
        Model({Cd(ORV_TRACK_MODE1, 0, 1000, 1, 1), Cd(ORV_TRACK_MODE1, 12400, 600, 2, 2)}, {990, 600});
    struct Row {
        const char* name;
        const DiscModel* model;
        unsigned long mode;
        bool drive;
        std::function<void(const std::vector<CdCopySession>&)> check;
    } rows[] = {
        {"track at once: session 1 ends 4500 + 6902 before the next", &twoSessions, ORV_WRITE_TAO_OPEN, false,
         [](const std::vector<CdCopySession>& p) {
             // An ASSERT inside a lambda leaves just the lambda, which is enough to keep the lines
             // below from indexing a session that is not there.
             ASSERT_EQ(p.size(), 2u);
             EXPECT_EQ(p[0].tracks[0].readLength, 12402u - 4500 - 6902);
             EXPECT_EQ(p[0].tracks[0].pregap, 150u);
             EXPECT_EQ(p[1].tracks[0].pregap, 150u);
             EXPECT_EQ(p[1].tracks[0].readLength, 600u);
             EXPECT_TRUE(p[0].cue.empty());
         }},
        {"track at once from a track 1 after 0: written at 0, read at its own address", &lateStart,
         ORV_WRITE_TAO_OPEN, true,
         [](const std::vector<CdCopySession>& p) {
             ASSERT_EQ(p.size(), 1u);
             EXPECT_EQ(p[0].tracks[0].writeStart, 0u);
             EXPECT_EQ(p[0].tracks[0].readStart, 150u);
             // This comes to 1002, the whole recorded length, because the next track starts 152
             // blocks after the end of this one.
             EXPECT_EQ(p[0].tracks[0].readLength, 1304u - 150 - 152);
             EXPECT_EQ(p[0].tracks[0].dataOffset, kDriveDataOffset);
             // Every write address is moved down by the start of track 1, so 1304 becomes 1154 and
             // the spacing of the tracks stays as on the source.
             EXPECT_EQ(p[0].tracks[1].writeStart, 1304u - 150);
         }},
        {"disc at once: the gap goes with track 2, its data 150 sectors earlier", &gap, ORV_WRITE_DAO, false,
         [&gap](const std::vector<CdCopySession>& p) {
             ASSERT_EQ(p.size(), 1u);
             const CdCopyTrack& t = p[0].tracks[1];
             EXPECT_EQ(t.writeStart, 1000u);
             // The 150 gap blocks and the 800 of the track itself. The write starts at 1000, where
             // the exact length of track 1 ends, so no block between the tracks is left out.
             EXPECT_EQ(t.writeLength, 950u);
             EXPECT_EQ(t.pregap, 0u);
             // The image holds the gap as the tail of track 1, directly before the data of track
             // 2, so stepping back 352800 bytes reaches its first sector.
             EXPECT_EQ(t.dataOffset, gap.first[1].dataOffset - 150 * 2352);
             ASSERT_EQ(p[0].cue.size(), 2u);
             // The cue entry keeps the track's own start, after the gap, while the write start
             // above lies at the beginning of the gap.
             EXPECT_EQ(p[0].cue[1].start, 1150u);
             EXPECT_EQ(p[0].cue[1].length, 800u);
         }},
        {"disc at once, drive source: the gap may be unreadable", &gap, ORV_WRITE_DAO, true,
         [](const std::vector<CdCopySession>& p) {
             EXPECT_EQ(p[0].tracks[1].readablePregapEnd, 1150u);
             EXPECT_EQ(p[0].tracks[0].readablePregapEnd, 0u);
         }},
        {"disc at once: a session ends where the next one's lead-out begins", &daoSessions, ORV_WRITE_DAO, false,
         [](const std::vector<CdCopySession>& p) {
             ASSERT_EQ(p.size(), 2u);
             EXPECT_EQ(p[0].cue[0].length, 1000u);
             EXPECT_EQ(p[0].tracks[0].readLength, 1000u);
             EXPECT_EQ(p[0].tracks[0].pregap, 150u);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<CdCopySession> plan;
        ASSERT_EQ(PlanCdCopy(*row.model, row.mode, row.drive, &plan), ORV_OK);
        row.check(plan);
    }
}

// Each model would give a read length that is negative, zero or longer than its record. A next
// track at 100 lies closer than the 152 blocks kept between tracks, 2 - 2 leaves nothing, 5000 is
// less than the 11400 between sessions, and 1200 exceeds the recorded 1000. With unsigned lengths,
// a negative result would wrap to a huge one if it were not refused.
TEST(CdCopyPlan, LengthsTheAddressesDoNotAllowAreRefused)
{
    struct Row {
        const char* name;
        DiscModel model;
        unsigned long mode;
    } rows[] = {
        {"next track 100 blocks on", Model({Cd(ORV_TRACK_MODE1, 0, 1002, 1, 1), Cd(ORV_TRACK_MODE1, 100, 500, 2, 1)},
                                           {1002, 500}),
         ORV_WRITE_TAO_OPEN},
        {"last track of 2 blocks", Model({Cd(ORV_TRACK_MODE1, 0, 2, 1, 1)}, {2}), ORV_WRITE_TAO_OPEN},
        {"next session too close for a lead-out",
         Model({Cd(ORV_TRACK_MODE1, 0, 1000, 1, 1), Cd(ORV_TRACK_MODE1, 5000, 600, 2, 2)}, {1000, 600}),
         ORV_WRITE_DAO},
        {"exact length beyond the record",
         Model({Cd(ORV_TRACK_AUDIO, 0, 1000, 1, 1), Cd(ORV_TRACK_AUDIO, 1000, 800, 2, 1)}, {1200, 800}),
         ORV_WRITE_DAO},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<CdCopySession> plan;
        // The same model is blamed on the file when it came from an image, and on the medium when
        // it came from a drive.
        EXPECT_EQ(PlanCdCopy(row.model, row.mode, false, &plan), ORV_ERR_BAD_FORMAT);
        EXPECT_EQ(PlanCdCopy(row.model, row.mode, true, &plan), ORV_ERR_MEDIA_UNSUPPORTED);
    }
}

}  // namespace
