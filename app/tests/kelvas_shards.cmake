# kelvas_tests runs as several ctest entries of whole suites, balanced by the suites' measured
# times (about 300 s each under load; KelvasTest alone is the longest). Each part runs in a rig of
# its own (scripts/wine-rig): own display, Wine prefix, drive letters and T: root, so none needs
# the shared locks and they run side by side. A suite that shares files or settings only with its
# own tests stays whole in one part. The last part runs every suite not named here, so a new
# suite is never left out; move suites between lists when a part grows far past the others.
set(KELVAS_SHARDS
  "KelvasTest"
  "PaneFrameTest:RipDlgTest:Rows/TargetListReorderTest:TargetDrivesWindowTest:TargetListImportTest:WriteSequenceTest"
  "DataCtrlTest:HeaderBarTest:HugeFiles/UdfOfferTest:MainFrameCommandsTest:Rows/TargetListCdDropTest:SettingsTest:WriteColumnTest:WriteDlgTest:WriteTest"
  "Ends/BootProgressEndTest:FrameTest:Imports/ImportFailureTest:OnStartRecordingTest:Rewritable/EraseRunTest:Swaps/SwapTest:TargetDrivesTest:TargetListDropTest:TargetTreeImportTest"
  "Cases/EraseChoiceTest:Changes/CompareFileTest:ControllerTest:CopyJobTest:DiscInfoTest:Rows/TargetTreeRealDragTest:TargetTreeViewTest:Verify/AfterMountTest:WriteSequenceAudioTest"
  "AudioCdTrackTest:CompareDlgTest:EraseDialogsTest:FloppyReadTest:Labels/LabelTest:Letters/TargetDriveTest:Media/DataRecordTest:Media/ExtraBlocksTest:Resources:SourceListViewTest:Sources/MissingSourceTest:TargetTreeDropTest"
  "Arrivals/RemountTest:AudioCtrlTest:AudioTrackListTest:BootProgressTest:BootSettingsTest:Choices/BootTest:CopyCtrlTest:CopyPassBars:CreateFileWithAccessTest:Discs/ReadCdTextTest:Files/WriteFailureTest:GeneralUtil:Rewritable/EraseTest:RipTest:RippingDlgTest:ShellTest:SourceListActionsTest")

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
