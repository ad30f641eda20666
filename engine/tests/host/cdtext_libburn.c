/* Reference CD-Text packs made by libburn for the cases of audio_cdtext_test.cpp; the Wine test
 * compares the engine's packs with them. Usage: cdtext_libburn OUTPUT_FOLDER. */
#include <libburn/libburn.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The texts of one pack type. texts[0] belongs to the whole disc and texts[n] to track n, so count
   is the number of tracks plus one and four entries allow three tracks. */
struct column {
    int type;
    int count;
    const char *texts[4];
};
/* One language block. doubleByte selects the character code given to libburn as well as the length
   of the terminator in set_text. */
struct block {
    int language;
    int doubleByte;
    int columns;
    struct column column[2];
};
/* One disc to encode; name also becomes part of the output file name. The arrays in main hold at
   most eight tracks. */
struct cdtext_case {
    const char *name;
    int tracks;
    int blocks;
    struct block block[3];
};

/* Keep in step with the table in audio_cdtext_test.cpp. */
static const struct cdtext_case cases[] = {
    {"letters", 2, 1, {{0x09, 0, 1, {{0x80, 3, {"AB", "C", "DEF"}}}}}},
    {"twenty", 1, 1, {{0x09, 0, 1, {{0x80, 2, {"ABCDEFGHIJKLMNOPQRST", "UVWXY"}}}}}},
    {"forty", 2, 1,
     {{0x09, 0, 2,
       {{0x80, 3, {"A title of forty characters, to the end.", "One", "Two"}},
        {0x81, 3, {"Performer", "", "Somebody Else"}}}}}},
    {"two_blocks", 2, 2,
     {{0x09, 0, 2, {{0x80, 3, {"VIRTUAL ALBUM", "First Song", "Second Song"}}, {0x81, 3, {"The Band", "Singer One", "Singer Two"}}}},
      {0x08, 0, 2, {{0x80, 3, {"VIRTUELLES ALBUM", "Erstes Lied", "Zweites Lied"}}, {0x81, 3, {"Die Band", "Saenger Eins", "Saenger Zwei"}}}}}},
    {"three_blocks", 1, 3,
     {{0x09, 0, 1, {{0x80, 2, {"Album", "Song"}}}},
      {0x08, 0, 1, {{0x80, 2, {"Album DE", "Lied"}}}},
      {0x0F, 0, 1, {{0x80, 2, {"Album FR", "Chanson"}}}}}},
    {"double_byte", 2, 1,
     {{0x69, 1, 2,
       {{0x80, 3, {"\x93\xfa\x96\x7b\x8c\xea", "\x8b\xc8", "\x89\xcc\x82\xc5\x82\xb7"}},
        {0x81, 3, {"\x83\x41\x83\x8b\x83\x6f\x83\x80", "\x89\xcc\x8e\xe8", ""}}}}}},
};

/* Sets a text on the track, or on the session when t is NULL, and passes on libburn's result,
   where zero or less means failure. */
static int set_text(struct burn_session *s, struct burn_track *t, int block, int type, const char *text, int db)
{
    /* The length counts the terminator, one zero byte or two for double-byte text: "AB" gives 3,
       and a six-byte double-byte title gives 8. An empty text is therefore still sent, as a
       terminator alone. Text and terminator must fit the 256-byte buffer, whose clearing supplies
       the zeros. */
    int length = (int)strlen(text) + (db ? 2 : 1);
    unsigned char buffer[256];
    memset(buffer, 0, sizeof buffer);
    memcpy(buffer, text, strlen(text));
    if (t)
        return burn_track_set_cdtext(t, block, type, NULL, buffer, length, db ? 1 : 0);
    return burn_session_set_cdtext(s, block, type, NULL, buffer, length, db ? 1 : 0);
}

/* Failures are counted rather than ending the run, so the remaining cases are still written. The
   exit code is 2 for wrong usage, 1 if anything failed and 0 otherwise. */
int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: cdtext_libburn OUTPUT_FOLDER\n");
        return 2;
    }
    if (!burn_initialize()) {
        fprintf(stderr, "burn_initialize failed\n");
        return 1;
    }
    int failures = 0;
    for (size_t c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
        const struct cdtext_case *k = &cases[c];
        struct burn_session *s = burn_session_create();
        struct burn_track *tracks[8];
        for (int i = 0; i < k->tracks; ++i) {
            tracks[i] = burn_track_create();
            burn_session_add_track(s, tracks[i], BURN_POS_END);
        }
        /* libburn takes these settings for eight blocks at once; entries the case doesn't use stay
           0. */
        int codes[8] = {0}, rights[8] = {0}, languages[8] = {0};
        for (int b = 0; b < k->blocks; ++b) {
            codes[b] = k->block[b].doubleByte ? 0x80 : 0x01;
            languages[b] = k->block[b].language;
        }
        if (burn_session_set_cdtext_par(s, codes, rights, languages, 0) <= 0)
            ++failures;
        for (int b = 0; b < k->blocks; ++b)
            for (int col = 0; col < k->block[b].columns; ++col) {
                const struct column *x = &k->block[b].column[col];
                const int db = k->block[b].doubleByte;
                if (set_text(s, NULL, b, x->type, x->texts[0], db) <= 0)
                    ++failures;
                /* Track i takes texts[i + 1] because entry 0 was the disc's. In "twenty", the only
                   track gets "UVWXY". The check against count keeps the loop within the texts
                   given. */
                for (int i = 0; i < k->tracks && i + 1 < x->count; ++i)
                    if (set_text(s, tracks[i], b, x->type, x->texts[i + 1], db) <= 0)
                        ++failures;
            }
        unsigned char *packs = NULL;
        int count = 0;
        if (burn_cdtext_from_session(s, &packs, &count, 0) <= 0 || !packs) {
            fprintf(stderr, "%s: burn_cdtext_from_session failed\n", k->name);
            ++failures;
        } else {
            char path[4096];
            snprintf(path, sizeof path, "%s/libburn_%s.bin", argv[1], k->name);
            FILE *f = fopen(path, "wb");
            /* A CD-Text pack is 18 bytes, so fwrite counts packs and a short write differs from
               count. A file that couldn't be opened is counted by the same test. */
            if (!f || fwrite(packs, 18, (size_t)count, f) != (size_t)count)
                ++failures;
            if (f)
                fclose(f);
            /* libburn allocates the pack array and leaves it to the caller to free. */
            free(packs);
        }
        /* Drops this program's own references to the tracks; the session holds its own until it is
           freed next. */
        for (int i = 0; i < k->tracks; ++i)
            burn_track_free(tracks[i]);
        burn_session_free(s);
    }
    burn_finish();
    return failures ? 1 : 0;
}
