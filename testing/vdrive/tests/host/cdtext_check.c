/* Reads the CD-Text packs that READ TOC format 5 returned after a session-at-once
 * recording (4-byte header included) with libcdio's parser and checks languages and
 * texts. Exit 0 when everything matches.
 *   cdtext_check packs.bin               the virtual drive's own recording
 *   cdtext_check packs.bin expected.txt  the languages and texts listed in the file:
 *     languages <hex> ...                the blocks in order
 *     tracks <first> <last>              of the block selected last
 *     <hex> title|performer <track> <text to the end of the line> */
#include <cdio/cdio.h>
#include <cdio/cdtext.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Checks recorded CD-Text by letting libcdio parse the packs and comparing what it finds with the
   wanted texts. main reads the pack file and tests its header, then compares with the texts built
   in here or hands the parser object to check_listed. Wrong languages, tracks or texts print a
   FAIL line and raise this shared counter, so one run reports them together; input that cannot be
   read ends the run at once. Text lookups use the language block selected last, so a block has to
   be selected before its texts are compared. */
static int failures;

/* A missing text counts as a mismatch, even where the wanted text is empty. */
static void expect(cdtext_t *t, cdtext_field_t field, track_t track, const char *want)
{
    const char *got = cdtext_get_const(t, field, track);
    if (!got || strcmp(got, want) != 0) {
        printf("FAIL field %d track %d: got \"%s\", want \"%s\"\n", (int)field, (int)track,
               got ? got : "(none)", want);
        ++failures;
    }
}

static int check_listed(cdtext_t *t, const char *listPath)
{
    FILE *f = fopen(listPath, "r");
    if (!f) {
        printf("FAIL cannot open %s\n", listPath);
        return 1;
    }
    char line[512];
    int checks = 0;
    while (fgets(line, sizeof line, f)) {
        line[strcspn(line, "\r\n")] = 0;
        if (strncmp(line, "languages", 9) == 0) {
            cdtext_lang_t *langs = cdtext_list_languages_v2(t);
            char *at = line + 9, *end;
            int i = 0;
            /* strtol leaves end at its start when no number is left, which ends the loop with i as
               the number of languages listed. For "languages 09 08" that is 2, and entry 2 must
               then be unused. */
            for (;; ++i, at = end) {
                const long want = strtol(at, &end, 16);
                if (end == at)
                    break;
                /* libcdio's list has eight entries, one for each possible block, so the index is
                   checked before the list is read. */
                if (!langs || i >= 8 || (long)langs[i] != want) {
                    printf("FAIL language %d: got %d, want %ld\n", i, langs && i < 8 ? (int)langs[i] : -1, want);
                    ++failures;
                }
            }
            if (langs && i < 8 && langs[i] != CDTEXT_LANGUAGE_BLOCK_UNUSED) {
                printf("FAIL more than %d languages\n", i);
                ++failures;
            }
            ++checks;
            continue;
        }
        unsigned lang, first, last, track;
        char field[16];
        int used = 0;
        if (sscanf(line, "tracks %u %u", &first, &last) == 2) {
            if (cdtext_get_first_track(t) != first || cdtext_get_last_track(t) != last) {
                printf("FAIL tracks %d-%d, want %u-%u\n", (int)cdtext_get_first_track(t),
                       (int)cdtext_get_last_track(t), first, last);
                ++failures;
            }
            ++checks;
        } else if (sscanf(line, "%x %15s %u %n", &lang, field, &track, &used) == 3 && used > 0) {
            if (!cdtext_select_language(t, (cdtext_lang_t)lang)) {
                printf("FAIL no block of language %02X\n", lang);
                ++failures;
            } else {
                expect(t, strcmp(field, "title") == 0 ? CDTEXT_FIELD_TITLE : CDTEXT_FIELD_PERFORMER,
                       (track_t)track, line + used);
            }
            ++checks;
        }
    }
    fclose(f);
    /* Lines of no known form are passed over without being counted, so an empty or garbled list
       fails here instead of passing. */
    if (checks == 0) {
        printf("FAIL nothing to check in %s\n", listPath);
        return 1;
    }
    /* main returns this function's result directly, so the parser object is released here. */
    cdtext_destroy(t);
    if (failures)
        return 1;
    printf("CD-Text read by libcdio: %d checks of %s match\n", checks, listPath);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc != 2 && argc != 3) {
        printf("usage: cdtext_check packs.bin [expected.txt]\n");
        return 2;
    }
    FILE *f = fopen(argv[1], "rb");
    if (!f) {
        printf("FAIL cannot open %s\n", argv[1]);
        return 1;
    }
    static uint8_t buf[65536];
    size_t n = fread(buf, 1, sizeof buf, f);
    fclose(f);
    /* The 16-bit length leaves out its own two bytes: two packs of 18 bytes with the 4-byte header
       make a file of 40 bytes and a length of 38. Testing n first keeps the header bytes and n - 4
       valid. */
    if (n < 4 || (size_t)((buf[0] << 8 | buf[1]) + 2) != n) {
        printf("FAIL the data length in the header does not match the file (%u bytes)\n", (unsigned)n);
        return 1;
    }
    cdtext_t *t = cdtext_init();
    if (cdtext_data_init(t, buf + 4, n - 4) != 0) {
        printf("FAIL cdtext_data_init rejected the packs\n");
        return 1;
    }
    if (argc == 3)
        return check_listed(t, argv[2]);
    cdtext_lang_t *langs = cdtext_list_languages_v2(t);
    /* The unused entry after English and German proves that there is no third block. */
    if (!langs || langs[0] != CDTEXT_LANGUAGE_ENGLISH || langs[1] != CDTEXT_LANGUAGE_GERMAN ||
        langs[2] != CDTEXT_LANGUAGE_BLOCK_UNUSED) {
        printf("FAIL languages %d %d %d\n", langs ? (int)langs[0] : -1, langs ? (int)langs[1] : -1,
               langs ? (int)langs[2] : -1);
        ++failures;
    }
    if (!cdtext_select_language(t, CDTEXT_LANGUAGE_ENGLISH)) {
        printf("FAIL no English block\n");
        ++failures;
    } else {
        if (cdtext_get_first_track(t) != 1 || cdtext_get_last_track(t) != 2) {
            printf("FAIL tracks %d-%d\n", (int)cdtext_get_first_track(t), (int)cdtext_get_last_track(t));
            ++failures;
        }
        /* Track 0 stands for the disc as a whole, so this is the album title. */
        expect(t, CDTEXT_FIELD_TITLE, 0, "VIRTUAL ALBUM");
        expect(t, CDTEXT_FIELD_TITLE, 1, "First Song");
        expect(t, CDTEXT_FIELD_TITLE, 2, "Second Song");
        expect(t, CDTEXT_FIELD_PERFORMER, 0, "The Band");
        expect(t, CDTEXT_FIELD_PERFORMER, 2, "Singer Two");
    }
    if (!cdtext_select_language(t, CDTEXT_LANGUAGE_GERMAN)) {
        printf("FAIL no German block\n");
        ++failures;
    } else {
        expect(t, CDTEXT_FIELD_TITLE, 0, "VIRTUELLES ALBUM");
        expect(t, CDTEXT_FIELD_TITLE, 2, "Zweites Lied");
        expect(t, CDTEXT_FIELD_PERFORMER, 1, "Saenger Eins");
    }
    cdtext_destroy(t);
    if (failures)
        return 1;
    printf("CD-Text read by libcdio: 2 languages, titles and performers match\n");
    return 0;
}
