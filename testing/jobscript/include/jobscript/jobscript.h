// Scripted jobs on the engine's own progress objects: a worker whose values, end and reaction to
// a cancel follow a script, so that a test can show a poller states an honest drive run does
// not give (an end whose status and result disagree, a worker still busy after its status
// changed, a cancel never honoured, counters of a very large disc). The objects, the job
// runners, the cancel protocol and every PRG_* export stay the engine's own.
#pragma once
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orvantix.h"
#include "progress/progress.h"

namespace jobscript {

struct Step {
    uint32_t phase;  // ORV_PHASE_*
    uint32_t total;
    uint32_t position;
    _SESSIONTRACKPROGRESS counters;
};

enum class Hold {
    None,           // the body returns as soon as it ends
    UntilReleased,  // the body waits for Release() after its end
    ClockSpan,      // the body waits holdMilliseconds of engine-clock time after its end
};

enum class Cancel {
    AtOnce,      // a cancel request ends the body at its next wait
    AfterSteps,  // honoured once cancelAfterSteps steps have been applied
    Never,       // ignored: the worker goes on until released or terminated
};

struct Script {
    std::string name;
    std::vector<Step> steps;
    uint32_t result = ORV_OK;
    // A status the body writes itself before its hold (0: none; the runner writes the final
    // status from the result).
    LONG status = 0;
    Hold hold = Hold::None;
    DWORD holdMilliseconds = 0;
    Cancel cancel = Cancel::AtOnce;
    uint32_t cancelAfterSteps = 0;
    // Steps on the engine clock, one every autoplayMilliseconds, without Advance().
    bool autoplay = false;
    DWORD autoplayMilliseconds = 100;
};

// One scripted job. Checks its script at construction (std::invalid_argument naming the step).
// Every wait of the test thread and of the body has a real-time limit, after which the test
// fails naming the script and the step.
class ScriptedJob {
public:
    explicit ScriptedJob(Script script);
    ~ScriptedJob();  // fails the test when the body is still held or its worker still runs
    ScriptedJob(const ScriptedJob&) = delete;
    ScriptedJob& operator=(const ScriptedJob&) = delete;

    // Runs the script on the object behind a handle through the engine's job runner; the
    // first step's phase and total (or the erasing phase and 0) start it.
    uint32_t Start(HPROGRESS handle);
    // The body to run in place of an engine body: the script, then (when given) the engine's
    // own body, whose result then ends the job.
    orv::JobBody Wrap(orv::JobBody engineBody);

    // Applies the next step; returns once the object shows it.
    void Advance();
    // Ends the steps; returns once the body wrote its end (and holds, when it is to hold) or
    // has returned.
    void Finish();
    // Ends the hold; returns once the worker has ended.
    void Release();
    // Waits for the worker's end without releasing it (a hold on the engine clock).
    void WaitEnd();
    // Ends a worker that will not stop by itself (a cancel it never honours).
    void Terminate();

    bool Started() const;
    bool Held() const;
    bool Terminated() const { return terminated_; }
    size_t StepsApplied() const;
    const std::string& Name() const;

    struct State;

private:
    std::shared_ptr<State> state_;
    bool terminated_ = false;
};

// Makes the next job started on a progress object run through `job` (see Wrap), for the life
// of the scope.
class JobInterposition {
public:
    explicit JobInterposition(ScriptedJob& job);
    ~JobInterposition();
    JobInterposition(const JobInterposition&) = delete;
    JobInterposition& operator=(const JobInterposition&) = delete;
};

// ---- File jobs ----------------------------------------------------------------------------------
struct FileEvent {
    UINT event;  // ORV_FILEMSG_*
    std::wstring text;
};

struct FileScript {
    std::string name;
    std::vector<FileEvent> events;
    LONG_PTR result = ORV_OK;
};

// The replies a file script got, in order, and for each BAD_NAME answered with 2 the name the
// window wrote into the buffer.
struct FileRecord {
    std::vector<LONG_PTR> replies;
    std::vector<bool> answered;
    std::vector<std::wstring> names;
};

// A file job that sends its events through the engine's AskWindow from a worker of the engine's
// file-job runner and then ends with its result.
class ScriptedFileJob {
public:
    explicit ScriptedFileJob(FileScript script);
    ScriptedFileJob(const ScriptedFileJob&) = delete;
    ScriptedFileJob& operator=(const ScriptedFileJob&) = delete;

    uint32_t Start(HFILEPROGRESS handle);
    // The body to run in place of an engine file job: the events, then the engine's body.
    orv::FileJobBody Wrap(orv::FileProgressObject* object, orv::FileJobBody engineBody);
    FileRecord Record() const;
    bool Started() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

class FileJobInterposition {
public:
    explicit FileJobInterposition(ScriptedFileJob& job);
    ~FileJobInterposition();
    FileJobInterposition(const FileJobInterposition&) = delete;
    FileJobInterposition& operator=(const FileJobInterposition&) = delete;
};

// A real-time limit for the rig's waits (30 s unless changed).
DWORD SetWaitLimit(DWORD milliseconds);

}  // namespace jobscript
