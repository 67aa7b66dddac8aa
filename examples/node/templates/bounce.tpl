Hello ~F,

your message to ~T at ~D could not be delivered: the node ~3T
is not listed in the nodelist of this system.

Here is your message as it arrived:

========================================================================
From    : ~F (~O)
To      : ~T (~D)
Subject : ~S
------------------------------------------------------------------------
~I
========================================================================

~N, sysop of 2:450/12
