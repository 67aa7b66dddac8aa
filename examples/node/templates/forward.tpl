This message came for ~N at the old address ~D.
It was sent by ~F (~O). The sysop's address is now 2:450/12.
The original follows.
------------------------------------------------------------------------
