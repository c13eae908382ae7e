// Marks the interface the shared libraries export. The libraries are built with hidden
// visibility: a class or function of the public headers carries VEK_API, everything else stays
// inside the library that holds it.
#ifndef VEKAUDIOCODEC_EXPORT_H_
#define VEKAUDIOCODEC_EXPORT_H_

#define VEK_API __attribute__((visibility("default")))

#endif  // VEKAUDIOCODEC_EXPORT_H_
