// A stand-in for the outside access service: a real named-pipe server on the service's pipe
// that takes one command per connection and answers 4 bytes.
#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

// Grant runs before the reply, as the service would open the device for us.
class AccessService {
public:
    enum class Mode { Grant, Refuse, HangUp };
    AccessService(std::function<void()> grant, Mode mode) : grant_(std::move(grant)), mode_(mode)
    {
        pipe_ = ::CreateNamedPipeW(L"\\\\.\\pipe\\qvoctrlsvc", PIPE_ACCESS_DUPLEX,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 256, 256, 0,
                                   nullptr);
        thread_ = std::thread([this] { Serve(); });
    }
    ~AccessService()
    {
        thread_.join();
        ::CloseHandle(pipe_);
    }
    bool Listening() const { return pipe_ != INVALID_HANDLE_VALUE; }
    std::string Received()
    {
        thread_.join();
        thread_ = std::thread([] {});
        return received_;
    }

private:
    void Serve()
    {
        if (pipe_ == INVALID_HANDLE_VALUE)
            return;
        if (!::ConnectNamedPipe(pipe_, nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED)
            return;
        char buffer[256];
        DWORD got = 0;
        if (::ReadFile(pipe_, buffer, sizeof buffer, &got, nullptr))
            received_.assign(buffer, got);
        if (mode_ != Mode::HangUp) {
            if (mode_ == Mode::Grant && grant_)
                grant_();
            uint8_t reply[4] = {1, 0, 0, 0};
            DWORD put = 0;
            ::WriteFile(pipe_, reply, sizeof reply, &put, nullptr);
            ::FlushFileBuffers(pipe_);
        }
        ::DisconnectNamedPipe(pipe_);
    }

    std::function<void()> grant_;
    Mode mode_;
    HANDLE pipe_;
    std::thread thread_;
    std::string received_;
};

