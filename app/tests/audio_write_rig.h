// What a test that records an audio CD from the main window needs: the conversion filters and the
// platform's audio pieces registered for its time, and the written tracks checked against the
// converted files of the list (and left, with the CD-Text packs, for sox and libcdio).
#pragma once
#include <gtest/gtest.h>

#include "controller_rig.h"
#include "fakewmp/fake_wmp.h"
#include "audiorig/stand_in.h"
#include "jobs/filters/conversion_filters.h"
#include "uidriver/uidriver.h"
#include "vdrive/discs.h"

#include <windows.h>

#include <string>

class CListCtrl;

// A file of the audio rig (beside this program's work folder).
std::wstring AudioRigFile(const wchar_t* name);

class AudioWriteRig {
public:
    // Call from the test's SetUp (it asserts).
    void Register();
    void Revoke();

private:
    bool com_ = false;
    filters::ConversionFilterCookies cookies_;
    audiorig::StandInScope standIns_;
    fakewmp::MetadataRetrievalValue metadata_;
};

// The audio tracks of a disc against the converted files of the list's rows (column 5): the same
// samples, the rest of each track's last block silent. The tracks (name_trackN.raw), the converted
// files (name_trackN.wav) and the CD-Text packs (name_cdtext.bin) go to the work folder's dir.
void ExpectTracksOf(CListCtrl& list, const vdrive::Disc& disc, const std::wstring& dir, const std::string& name);
