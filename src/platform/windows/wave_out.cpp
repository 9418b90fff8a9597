#include "platform/wave_out.h"

#include <cstddef>

#include "platform/windows/windows_text.h"

// After windows.h, which it needs.
#include <mmsystem.h>

namespace wendral::platform {

static_assert(sizeof(WaveFormat) == sizeof(WAVEFORMATEX));
static_assert(sizeof(WaveHeader) == sizeof(WAVEHDR));
static_assert(offsetof(WaveHeader, flags) == offsetof(WAVEHDR, dwFlags));
static_assert(offsetof(WaveHeader, next) == offsetof(WAVEHDR, lpNext));
static_assert(WAVE_BLOCK_DONE == WHDR_DONE);

namespace {

HWAVEOUT device_of(WaveHandle handle) { return reinterpret_cast<HWAVEOUT>(handle); }
WAVEHDR* system_header(WaveHeader* header) { return reinterpret_cast<WAVEHDR*>(header); }

}  // namespace

WaveResult WindowsWaveOut::open(WaveHandle* handle, std::uint32_t device, const WaveFormat* format,
                                std::uintptr_t callback, std::uintptr_t instance,
                                std::uint32_t flags) {
  HWAVEOUT opened = nullptr;
  const MMRESULT result =
      waveOutOpen(&opened, device, reinterpret_cast<const WAVEFORMATEX*>(format), callback,
                  instance, flags);
  *handle = result == MMSYSERR_NOERROR ? reinterpret_cast<WaveHandle>(opened) : 0;
  return result;
}

WaveResult WindowsWaveOut::prepare_header(WaveHandle handle, WaveHeader* header,
                                          std::uint32_t size) {
  return waveOutPrepareHeader(device_of(handle), system_header(header), size);
}

WaveResult WindowsWaveOut::write(WaveHandle handle, WaveHeader* header, std::uint32_t size) {
  return waveOutWrite(device_of(handle), system_header(header), size);
}

WaveResult WindowsWaveOut::unprepare_header(WaveHandle handle, WaveHeader* header,
                                            std::uint32_t size) {
  return waveOutUnprepareHeader(device_of(handle), system_header(header), size);
}

WaveResult WindowsWaveOut::reset(WaveHandle handle) { return waveOutReset(device_of(handle)); }

WaveResult WindowsWaveOut::close(WaveHandle handle) { return waveOutClose(device_of(handle)); }

}  // namespace wendral::platform
