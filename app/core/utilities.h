// The helpers that the patient, counselling, fitting, device-screen and report code share.
#pragma once
