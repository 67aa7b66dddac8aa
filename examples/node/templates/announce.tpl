Veskaro bounced a netmail message:

  From    : ~F, ~O
  To      : ~T, ~D
  Subject : ~S

The destination is not in the nodelist.
