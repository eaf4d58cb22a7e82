// The fitting advisor: the patient's complaints as a problem tree, each answered by target
// and parameter shifts applied through an autofit.
#pragma once
