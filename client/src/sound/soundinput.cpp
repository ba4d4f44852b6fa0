// The sound source interface.

#include "sound/soundinput.h"

namespace sound {

SoundInput::~SoundInput() = default;

} // namespace sound
