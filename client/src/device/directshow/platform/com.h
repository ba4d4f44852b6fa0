#pragma once

// Process and thread functions of the platform layer: thread
// preparation, object creation, media type memory and result-code texts.

#include "device/directshow/platform/interfaces.h"

#include <QString>

#include <memory>

namespace platform {

/// Marks the calling thread as prepared for capture objects.
/// S_OK the first time, S_FALSE when the thread was already prepared with the
/// same model (each success needs its CoUninitialize), E_CHANGED_MODE when it
/// was prepared with another model.
HRESULT CoInitializeEx(void *reserved, DWORD model);
/// Undoes one successful CoInitializeEx of the calling thread.
void CoUninitialize();
/// True while the calling thread is prepared.
bool isThreadInitialized();

/// Creates an object of one of the layer's classes (CLSID_SystemDeviceEnum,
/// CLSID_FilterGraph, CLSID_CaptureGraphBuilder2, CLSID_SampleGrabber,
/// CLSID_NullRenderer); E_CLASSNOTREG for any other class.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown *outer, DWORD context, REFIID riid, void **object);
/// Puts an object into its running state; the layer's objects always are.
HRESULT OleRun(IUnknown *object);

void *CoTaskMemAlloc(std::size_t size);
void CoTaskMemFree(void *memory);

/// Frees the format block of a media type (the record itself stays).
void FreeMediaType(AM_MEDIA_TYPE &mediaType);
/// Frees a media type handed out by the layer, format block included.
void DeleteMediaType(AM_MEDIA_TYPE *mediaType);
struct MediaTypeDeleter
{
    void operator()(AM_MEDIA_TYPE *mediaType) const { DeleteMediaType(mediaType); }
};
/// A media type handed out by the layer, freed with DeleteMediaType.
using MediaTypePtr = std::unique_ptr<AM_MEDIA_TYPE, MediaTypeDeleter>;
/// Deep copy of `source` into `target` (whose old contents are not freed).
HRESULT CopyMediaType(AM_MEDIA_TYPE *target, const AM_MEDIA_TYPE *source);
/// A new deep copy, freed with DeleteMediaType; null when out of memory.
AM_MEDIA_TYPE *CreateMediaType(const AM_MEDIA_TYPE *source);

/// Symbolic name of a result code from the layer's table ("E_FAIL",
/// "VFW_E_NOT_CONNECTED", "ENODEV", ...); empty when the code has none.
QString resultName(HRESULT hr);
/// System message of a result code: the strerror text of codes made from an
/// errno value, empty for every other code.
QString systemMessage(HRESULT hr);

} // namespace platform
