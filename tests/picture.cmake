# The picture code: deinterlacing, the shape a frame is shown in, the field
# order detector on made-up streams, and the pacing of fields on a made-up clock.
lumivane_add_test(tst_deinterlacing SOURCES picture/tst_deinterlacing.cpp)
lumivane_add_test(tst_pictureshape SOURCES picture/tst_pictureshape.cpp)
lumivane_add_test(tst_fieldorderdetector SOURCES picture/tst_fieldorderdetector.cpp)
lumivane_add_test(tst_fieldpacer SOURCES picture/tst_fieldpacer.cpp)
# What a frame tells of its signal, and the "No signal" picture.
lumivane_add_test(tst_signalmeasure SOURCES picture/tst_signalmeasure.cpp)
# Snapshot JPEGs that say their pixel shape, read back by ffprobe.
lumivane_add_test(tst_jpegwriter SOURCES picture/tst_jpegwriter.cpp)
