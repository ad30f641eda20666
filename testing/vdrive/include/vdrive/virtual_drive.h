// A virtual MMC drive: the transport (CDB in, status/sense/data out), its command log, the
// list of protocol violations, injected faults, the tray and the medium.
//
// Adding a command: give it a handler here and an entry in FindCommand's table (the recording
// commands are listed there with no handler yet and answer 5/20/00 plus a violation). Handlers
// run under the drive's lock with a Context: read the CDB, fill c.out (data in) or read
// c.DataOut(), or c.Fail(sense). Recording changes the Disc: a track's `recorded`, the
// invisible track's start and free blocks, disc and session states, and BlockStore::Put for
// the data; page05_ holds the write parameters MODE SELECT accepted. Timed operations use
// devio::GetClock(), so tests run them in virtual time.
#pragma once

#include "vdrive/disc.h"
#include "vdrive/scsi.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vdrive {

struct SpeedDescriptor {
    uint32_t endLba = 0;
    uint32_t readSpeed = 0;   // kB/s
    uint32_t writeSpeed = 0;  // kB/s
};

// What kind of drive it is. Presets below; tests change single fields.
struct DriveConfig {
    std::string vendor = "VIRTUAL ";          // 8 characters, padded
    std::string product = "MMC RECORDER    ";  // 16
    std::string revision = "1.00";             // 4
    std::vector<uint16_t> profiles;            // the profile list, in the order reported
    // MODE SENSE page 2Ah bytes 2-7 (read/write abilities and mechanism).
    uint8_t capsRead = 0, capsWrite = 0, caps4 = 0x71, caps5 = 0x77, caps6 = 0x29, caps7 = 0x03;
    uint16_t maxReadSpeed = 7056, currentReadSpeed = 7056;
    uint16_t bufferKb = 2048;
    // Feature details.
    bool dvdPlusRwWrite = false;      // 002Ah Write bit
    bool dvdPlusRWrite = false;       // 002Bh Write bit
    bool dvdMinusRwWrite = false;     // 002Fh DVD-RW bit
    bool dvdMinusRDlWrite = false;    // 002Fh RDL bit
    bool layerJump = false;           // 0033h present
    bool cdTao = false, cdSao = false, cdRw = false;  // 002Dh, 002Eh
    uint8_t hdDvdRead[3] = {0, 0, 0};   // 0050h bytes 4-6, bit 0 each
    uint8_t hdDvdWrite[3] = {0, 0, 0};  // 0051h bytes 4-6
    bool hdDvdReadFeature = false, hdDvdWriteFeature = false;
    bool randomWritable = false;      // 0020h present (DVD-RAM writer)
    // Write-parameters page 05h: page length 32h or 36h, PS bit set in MODE SENSE.
    uint8_t page05Length = 0x32;
    bool page05Ps = false;
    uint8_t powerOnWriteType = 1;     // write type of page 05h before any MODE SELECT (1 TAO, 2 SAO)
    std::vector<SpeedDescriptor> writeSpeeds;  // GET PERFORMANCE type 03h, as reported
    bool performanceCountsAll = false;         // header counts every descriptor, not just those sent
    uint8_t senseBytes = 18;                   // fixed sense returned (18 or more)
    uint8_t noMediumClosedAscq = 0x00;         // 3A/00 or 3A/01 with the tray closed
    uint32_t becomeReadyPolls = 0;             // 2/04/01 answers after a medium is loaded
    bool unitAttentionOnChange = false;        // 6/28/00 once after a medium change
    uint8_t deviceNumber = 0;                  // the filter device's number
    std::optional<uint32_t> detectionMode;     // "MMCDetectionState"; none: value missing

    static DriveConfig CdRom();
    static DriveConfig CdRw();
    static DriveConfig DvdRom();
    static DriveConfig DvdWriter();      // DVD±R/RW, DL, DVD-RAM, layer jump
    static DriveConfig DvdRamReader();   // reads DVD-RAM, does not write it
    static DriveConfig HdDvdWriter();
};

// A fault to answer instead of the drive's own answer. Matching is by opcode, LBA, format
// and call number; the first live injection that matches wins and uses up one of its times.
struct Injection {
    enum class Kind { Sense, GoodNoData, Win32Error, Reply, StatusNoSense };
    Kind kind = Kind::Sense;
    int opcode = -1;          // -1: any
    int64_t lba = -1;         // -1: any; else the command's block range must hold it
    int format = -1;          // READ TOC/DISC STRUCTURE format, GET CONFIGURATION feature...
    uint32_t call = 0;        // 0: any; n: only the n-th matching command
    int times = 1;            // -1: forever
    SenseTriple sense;
    int progress = -1;        // sense bytes 15-17: SKSV and the progress word
    uint32_t win32Error = 0;
    std::vector<uint8_t> reply;  // Kind::Reply: GOOD with these bytes (cut to the allocation)
    uint8_t status = 0;          // Kind::StatusNoSense: the SCSI status, no sense data

    // One injection from text: "<opcode hex|any> [sense=K/AA/QQ] [progress=HHHH] [lba=N]
    // [format=N] [call=N] [times=N|forever] [fail=<Win32 error>] [nodata] [status=HH]".
    // False when malformed.
    static bool Parse(const std::string& text, Injection* out);

    static Injection Check(int opcode, SenseTriple s, int times = 1);
    static Injection Busy(int opcode, SenseTriple s, uint16_t progress, int times);
    static Injection Fail(int opcode, uint32_t win32Error, int times = 1);
    // GOOD status with the given bytes as the data, whatever the medium holds (a drive that
    // answers with a wrong length or too few bytes).
    static Injection Reply(int opcode, std::vector<uint8_t> bytes, int format = -1, int times = 1);
    // A nonzero SCSI status with no sense (BUSY 08h, CHECK CONDITION without autosense...).
    static Injection Status(int opcode, uint8_t status, int times = 1);
};

// Holds matching commands before the drive sees them until the test releases the gate.
class CommandGate {
public:
    // Lets every held command (and every later match) through.
    void Release();
    // Real-time wait until count commands are held; false when that did not happen in time.
    bool WaitHeld(uint32_t count, uint32_t milliseconds = 30000);
    uint32_t Held() const;

private:
    friend class VirtualDrive;
    bool Take(const ScsiRequest& request);  // true: this request is held here
    void Hold();
    mutable std::mutex lock_;
    std::condition_variable changed_;
    int opcode_ = -1;
    int format_ = -1;
    int times_ = 1;
    uint32_t held_ = 0;
    bool released_ = false;
};

// One command as the drive saw it.
struct LogEntry {
    std::vector<uint8_t> cdb;  // CDB length bytes
    DataDirection direction = DataDirection::None;
    uint32_t dataLength = 0;
    uint32_t timeout = 0;
    RequestPath path = RequestPath::Direct;
    std::vector<uint8_t> dataOut;
    uint8_t status = 0;
    SenseTriple sense;
    uint32_t win32Error = 0;
    uint8_t opcode() const { return cdb.empty() ? 0 : cdb[0]; }
};

enum class MediaEvent : uint8_t { NoChange = 0, EjectRequest = 1, NewMedia = 2, Removal = 3 };

class VirtualDrive {
public:
    explicit VirtualDrive(DriveConfig config = DriveConfig::DvdWriter());
    virtual ~VirtualDrive() = default;

    // The transport.
    ScsiReply Execute(const ScsiRequest& request);
    // Convenience for tests: CDB bytes, direction, buffer.
    ScsiReply Command(std::initializer_list<uint8_t> cdb, DataDirection dir = DataDirection::None,
                      uint8_t* data = nullptr, uint32_t length = 0);

    // Tray and medium.
    void Insert(Disc disc);      // puts a disc into the tray and closes it
    void RemoveDisc();           // takes the disc out (tray left open)
    void OpenTray();             // as a user or an eject would; ignores locks
    void CloseTray();
    void PressEjectButton();     // eject request when prevented, else opens the tray
    bool TrayOpen() const;
    bool HasDisc() const;
    // What a mount of the system sees: a disc behind a closed tray of a present drive.
    enum class MediaChange : uint8_t { Arrived, Gone };
    using MediaObserver = std::function<void(MediaChange)>;
    // Called outside the drive's lock each time that changes (one call at a time). The observer
    // may read the disc under lock() but must not move the tray or the disc.
    void SetMediaObserver(MediaObserver observer);
    bool Prevented() const;      // removal prevented by any means
    bool PersistentPrevent() const;
    void SetClassPrevent(bool on);  // the class driver's lock (IOCTL_STORAGE_MEDIA_REMOVAL)
    void SetDeviceBusyEvent(uint8_t status, uint16_t time);  // device-busy class event
    // The disc itself, for fixtures and checks. Lock the drive while using it.
    Disc& disc() { return disc_; }
    std::mutex& lock() const { return lock_; }

    // Injection.
    void Inject(const Injection& injection);
    // Injections separated by ';', in order (see Injection::Parse). False, and nothing
    // injected, when one is malformed.
    bool InjectScript(const std::string& script);
    void ClearInjections();
    // The next `times` commands with this opcode (and format, when given) wait at the gate.
    std::shared_ptr<CommandGate> Hold(int opcode, int format = -1, int times = 1);
    void SetRemoved(bool removed, uint32_t error = 1167 /* ERROR_DEVICE_NOT_CONNECTED */);
    bool Removed() const;
    uint32_t RemovedError() const;

    // The command log and the protocol violations.
    std::vector<LogEntry> Log() const;
    std::vector<LogEntry> LogOf(uint8_t opcode) const;
    void ClearLog();
    std::vector<std::string> Violations() const;
    void ClearViolations();

    const DriveConfig& config() const { return config_; }
    DriveConfig& mutableConfig() { return config_; }

    // Discarding mode, for long runs: WRITE(10) is checked and answered as usual, but its data
    // is kept neither on the disc nor in the log. The observer, when given, sees each block's
    // user data as it arrives (under the drive's lock).
    using WriteObserver = std::function<void(uint32_t lba, const uint8_t* data, size_t size)>;
    void DiscardWrites(bool on, WriteObserver observer = nullptr);

    // Current mode page 05h as the drive holds it (8-byte header not included).
    std::vector<uint8_t> WriteParametersPage() const;
    // SEND DISC STRUCTURE 24h values of the loaded DVD-R DL, by selector.
    std::map<uint16_t, uint32_t> RemappingAddresses() const;

protected:
    ScsiReply ExecuteCommand(const ScsiRequest& request);
    void NotifyMedia();
    struct Context;
    using Handler = void (VirtualDrive::*)(Context&);
    struct CommandInfo {
        uint8_t opcode;
        uint8_t cdbLength;
        DataDirection direction;  // None: no data
        bool needsMedium;          // fails NOT READY without a ready medium
        Handler handler;
    };
    static const CommandInfo* FindCommand(uint8_t opcode);

    // Checks shared by all commands; false when the command was answered.
    bool CheckReady(Context& c);
    void Violation(const std::string& what);
    void RejectField(Context& c, uint32_t byteIndex, const std::string& what);

    // Command handlers (mmc_config.cpp, mmc_medium.cpp, mmc_read.cpp).
    void TestUnitReady(Context& c);
    void RequestSense(Context& c);
    void Inquiry(Context& c);
    void ModeSense10(Context& c);
    void ModeSelect10(Context& c);
    void GetConfiguration(Context& c);
    void GetPerformance(Context& c);
    void SetCdSpeed(Context& c);
    void SetStreaming(Context& c);
    void PreventAllow(Context& c);
    void StartStopUnit(Context& c);
    void GetEventStatus(Context& c);
    void ReadDiscInformation(Context& c);
    void ReadTrackInformation(Context& c);
    void ReadTocPmaAtip(Context& c);
    void ReadCapacity(Context& c);
    void Read10(Context& c);
    void Read12(Context& c);
    void ReadCd(Context& c);
    void Seek10(Context& c);
    void ReadDiscStructure(Context& c);
    void SendDiscStructure(Context& c);
    void ReadFormatCapacities(Context& c);

    // The recording side (vdrive_recording.cpp, vdrive_cuesheet.cpp, vdrive_format.cpp).
    void Write10(Context& c);
    void SynchronizeCache(Context& c);
    void CloseTrackSession(Context& c);
    void ReserveTrack(Context& c);
    void SendCueSheet(Context& c);
    void Blank(Context& c);
    void FormatUnit(Context& c);
    void SendDiscStructureRecording(Context& c);  // formats other than C0h
    bool CheckWritePage(Context& c, const uint8_t* page);  // MODE SELECT of page 05h
    void WriteSessionAtOnce(Context& c, uint32_t lba, uint32_t count);
    bool FinishSessionAtOnce(Context& c);
    bool CheckBusy(Context& c);  // false when a long operation still runs
    // True while a long operation runs: its not-ready sense and progress word.
    bool BusyProgress(SenseTriple* busySense, int* progress);
    bool CanWriteMedium() const;
    void MediumLoaded();
    void RefreshBusyEvent();  // a running blank, format or close as a device-busy event
    struct Recorder;
    Recorder& Rec();

    // Helpers of the reading side.
    bool ReadBlocks(Context& c, uint32_t lba, uint32_t count, bool cdFlags);
    void BuildCdSector(const Track& t, int32_t lba, uint8_t flags9, uint8_t sub, std::vector<uint8_t>& out);
    void BuildQ(const Track* t, int32_t lba, uint8_t* q16) const;
    void AppendFeature(std::vector<uint8_t>& out, uint16_t code, uint8_t rt, uint16_t start);
    bool FeatureCurrent(uint16_t code) const;
    bool FeatureBody(uint16_t code, std::vector<uint8_t>& body, uint8_t& version) const;
    bool ProfileCurrent(uint16_t p) const;
    uint16_t CurrentProfile() const;
    void QueueEvent(MediaEvent e);
    void LoadMedium();

    mutable std::mutex lock_;
    DriveConfig config_;
    Disc disc_;
    bool hasDisc_ = false;
    bool trayOpen_ = false;
    bool prevent_ = false, persistent_ = false, classPrevent_ = false;
    uint32_t notReadyLeft_ = 0;
    bool unitAttention_ = false;
    std::deque<MediaEvent> mediaEvents_;
    uint8_t busyStatus_ = 0;
    uint16_t busyTime_ = 0;
    bool busyEvent_ = false;
    std::vector<uint8_t> page05_;
    uint16_t readSpeed_ = 0xFFFF, writeSpeed_ = 0xFFFF;
    std::vector<uint8_t> streaming_;
    SenseTriple lastSense_;
    std::vector<Injection> injections_;
    std::vector<uint32_t> injectionMatches_;
    std::mutex gatesLock_;
    std::vector<std::shared_ptr<CommandGate>> gates_;
    bool removed_ = false;
    uint32_t removedError_ = 1167;
    std::vector<LogEntry> log_;
    std::vector<std::string> violations_;
    std::shared_ptr<Recorder> rec_;  // recording state of the loaded medium
    bool discardWrites_ = false;
    WriteObserver writeObserver_;
    std::mutex observerLock_;  // taken before lock_, never under it
    MediaObserver mediaObserver_;
    bool notifiedPresent_ = false;
};

}  // namespace vdrive
