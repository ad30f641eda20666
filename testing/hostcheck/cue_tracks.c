/* Reads a CD image (.cue with its .bin) through libcdio's image driver and prints its table of
 * contents and each track's audio as libcdio reads it, one line a track:
 *   track <n> <audio|data> lsn <first> blocks <count> fnv <64-bit FNV-1a of the track's sectors>
 * Exit 0 when the image opened and every sector could be read. */
#include <cdio/cdio.h>

#include <stdint.h>
#include <stdio.h>

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: cue_tracks image.cue\n");
        return 2;
    }
    CdIo_t *cdio = cdio_open_cue(argv[1]);
    if (!cdio) {
        printf("libcdio cannot open %s\n", argv[1]);
        return 1;
    }
    const track_t first = cdio_get_first_track_num(cdio);
    const track_t count = cdio_get_num_tracks(cdio);
    if (first == CDIO_INVALID_TRACK || count == CDIO_INVALID_TRACK) {
        printf("no tracks in %s\n", argv[1]);
        cdio_destroy(cdio);
        return 1;
    }
    int failed = 0;
    for (track_t t = first; t < first + count; ++t) {
        const lsn_t start = cdio_get_track_lsn(cdio, t);
        const lsn_t end = cdio_get_track_last_lsn(cdio, t);
        const int audio = cdio_get_track_format(cdio, t) == TRACK_FORMAT_AUDIO;
        uint64_t hash = 1469598103934665603ull;
        uint8_t sector[CDIO_CD_FRAMESIZE_RAW];
        for (lsn_t l = start; l <= end && !failed; ++l) {
            if (cdio_read_audio_sector(cdio, sector, l) != DRIVER_OP_SUCCESS) {
                printf("track %d: sector %ld unreadable\n", (int)t, (long)l);
                failed = 1;
                break;
            }
            for (size_t i = 0; i < sizeof sector; ++i)
                hash = (hash ^ sector[i]) * 1099511628211ull;
        }
        printf("track %d %s lsn %ld blocks %ld fnv %016llx\n", (int)t, audio ? "audio" : "data", (long)start,
               (long)(end - start + 1), (unsigned long long)hash);
    }
    cdio_destroy(cdio);
    return failed;
}
