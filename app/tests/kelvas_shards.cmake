# kelvas_tests runs as several ctest entries side by side, each in a rig of its own
# (scripts/wine-rig): own display, Wine prefix, drive letters and T: root, so none needs the shared
# locks. The suites of one source file share its fixtures and work folders (one manifest, one
# dump folder), so they stay together in one part; the parts are balanced by the suites' measured
# times (startup_test.cpp's alone is the longest, about 10 minutes under load). The last part
# runs every suite not named here, so a new suite is never left out; move a file's suites to
# another part when one grows far past the others.
set(KELVAS_SHARDS
  "KelvasTest:ModeMenu:Resources:GeneralUtil:ShellTest:FileProgressTest:ErrorObject"
  "DataCtrlTest:Media/DataRecordTest:Verify/AfterMountTest:Imports/ImportFailureTest:Choices/BootTest:Labels/LabelTest:Moves/MoveTest:Media/ExtraBlocksTest:Swaps/SwapTest:Sources/MissingSourceTest:HugeFiles/UdfOfferTest:Arrivals/RemountTest"
  "WriteSequenceTest:WriteSequenceAudioTest"
  "AudioTrackListTest:AudioCdTrackTest:CreateFileWithAccessTest:MainFrameCommandsTest:OnStartRecordingTest:EraseDiscCommandTest:AudioCtrlTest:RipTest:WriteTest:Fixtures/AudioDiscKindTest:Discs/ReadCdTextTest:Rule/TempWavNameTest:Files/WriteFailureTest:PaneFrameTest:WriteColumnTest"
  "FrameTest:PaneTable:RippingDlgTest:RipDlgTest:Types/ConvertTest:TargetTreeDropTest:Rows/TargetTreeRealDragTest:TargetTreeViewTest:TargetTreeImportTest:TargetDrivesTest:TargetDrivesWindowTest"
  "CopyCtrlTest:CopyJobTest:SourceListActionsTest:CompareDlgTest:Changes/CompareFileTest:TargetListTest:TargetListImportTest:BootProgressTest:FloppyReadTest:Ends/BootProgressEndTest"
  "EraseBarPosition:EraseDialogsTest:DiscInfoTexts:DiscInfoTest:Rewritable/EraseRunTest:Cases/EraseChoiceTest:SourceListViewTest:CopyPassBars:CopyPassTexts:CopyDlgTest:HeaderBarTest:HeaderBarItemIds:ControllerTest:Letters/TargetDriveTest:Media/MediaStateTest:Rewritable/EraseTest")

set(named "")
set(parts "")
list(LENGTH KELVAS_SHARDS count)
math(EXPR last "${count}")
foreach(i RANGE 0 ${last})
  math(EXPR n "${i} + 1")
  if(i LESS count)
    list(GET KELVAS_SHARDS ${i} suites)
    string(REPLACE ":" ".*:" filter "${suites}.*")
    list(APPEND named "${filter}")
  else()
    list(JOIN named ":" filter)
    set(filter "-${filter}")
  endif()
  set(part kelvas_tests_${n})
  list(APPEND parts ${part})
  add_test(NAME ${part} COMMAND kelvas_tests --gtest_color=no "--gtest_filter=${filter}"
    "--gtest_output=xml:T:\\kelvas_tests\\${part}.xml")
  # (Entries that end in a backslash go last: "\\;" would join them to the next.)
  set_tests_properties(${part} PROPERTIES TIMEOUT 1800 LABELS wine
    FIXTURES_REQUIRED "audiorig_fixtures;kelvas_import_disc"
    ENVIRONMENT "ORV_RIG=${CMAKE_BINARY_DIR}/rigs/${part};ORV_RIG_BUILD=${CMAKE_BINARY_DIR};ORV_EXPECT_ACP=1252;ORV_BUILD=Y:;ORV_WORK=T:\\kelvas_tests;ORV_SRC=S:\\")
endforeach()

# Every part reported, and no test ran in two parts.
orv_add_host_test(kelvas_tests
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/check_kelvas_shards.py ${parts}
  DEPENDS ${parts})
# The checks that query the registry look in every part's prefix.
set(KELVAS_SHARD_PREFIXES "")
foreach(part ${parts})
  list(APPEND KELVAS_SHARD_PREFIXES "${CMAKE_BINARY_DIR}/rigs/${part}/prefix")
endforeach()
list(JOIN KELVAS_SHARD_PREFIXES ":" KELVAS_SHARD_PREFIXES)
