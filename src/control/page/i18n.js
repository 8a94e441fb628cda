// Translations of the page. Uzbek is the source language: every text is looked up by its
// Uzbek wording, which is also what the program's messages carry.
//
// This module only touches the DOM inside collectPlaces and setLanguage, so that Node can
// import it for tests.

export const languages = [
  ["uz", "O'zbek"],
  ["ru", "Русский"],
  ["en", "English"],
];

// Rows: Uzbek (the key), Russian, English.
export const texts = [
  // sign-in
  ["Zarnik ga ulanish", "Вход в Zarnik", "Connect to Zarnik"],
  [
    "Administrator bergan tokenni kiriting. U faqat shu kompyuterda saqlanadi.",
    "Введите токен, который выдал администратор. Он хранится только на этом компьютере.",
    "Enter the token your administrator gave you. It is kept only on this computer.",
  ],
  ["Token", "Токен", "Token"],
  ["Boshqa server", "Другой сервер", "Another server"],
  ["Server manzili", "Адрес сервера", "Server address"],
  ["Ulanish", "Войти", "Connect"],

  // navigation
  ["Bo'limlar", "Разделы", "Sections"],
  ["Yangi tunnel", "Новый туннель", "New tunnel"],
  ["Tunnellar", "Туннели", "Tunnels"],
  ["So'rovlar", "Запросы", "Requests"],
  ["Ochiq tunnellar", "Открытые туннели", "Open tunnels"],
  ["Sozlamalar", "Настройки", "Settings"],
  ["Til", "Язык", "Language"],

  // composer
  ["Qaysi portni ochamiz?", "Какой порт откроем?", "Which port shall we open?"],
  ["Tunnelni tahrirlash", "Изменить туннель", "Edit tunnel"],
  ["Kompyuteringizda", "На вашем компьютере", "On your computer"],
  ["Internetda", "В интернете", "On the internet"],
  ["nom", "имя", "name"],
  ["Domen", "Домен", "Domain"],
  ["Server domeni", "Домен сервера", "Server's domain"],
  ["port", "порт", "port"],
  ["Login", "Логин", "Login"],
  ["Parol", "Пароль", "Password"],
  ["Host sarlavhasi", "Заголовок Host", "Host header"],
  [
    'Sayt "Invalid Host" yoki "Blocked host" desa kerak bo\'ladi.',
    "Нужен, если сайт отвечает «Invalid Host» или «Blocked host».",
    'Needed when the site says "Invalid Host" or "Blocked host".',
  ],
  ["Nimani ochasiz?", "Что открываем?", "What are you opening?"],
  ["Sayt", "Сайт", "Site"],
  ["Papka", "Папка", "Folder"],
  ["Papkani tanlash", "Выбрать папку", "Choose folder"],
  ["O'zi ulansin", "Автозапуск", "Auto-start"],
  [
    "Dastur ochilganda shu tunnel o'zi ulanadi",
    "Туннель подключится сам при запуске программы",
    "This tunnel connects by itself when the app opens",
  ],
  ["O'chirish", "Удалить", "Delete"],
  ["Bekor qilish", "Отмена", "Cancel"],
  ["Saqlash va ulash", "Сохранить и подключить", "Save and connect"],
  ["Saqlash", "Сохранить", "Save"],
  ["Hozir ishlayapti:", "Сейчас работают:", "Running now:"],
  ["papka manzili", "путь к папке", "folder path"],
  [
    "TCP portga hamma ulana oladi, xizmatingizda kuchli parol bo'lsin.",
    "К TCP-порту может подключиться любой, поставьте на сервис надёжный пароль.",
    "Anyone can connect to a TCP port; give your service a strong password.",
  ],
  [
    "Parolsiz manzilga havolani bilgan har kim kira oladi.",
    "Без пароля зайти может любой, кто знает ссылку.",
    "Without a password anyone who knows the link can get in.",
  ],
  ["Tunnel o'chirilsinmi?", "Удалить туннель?", "Delete the tunnel?"],
  [
    "{0} ro'yxatdan o'chadi va manzili yopiladi.",
    "{0} исчезнет из списка, а его адрес закроется.",
    "{0} leaves the list and its address closes.",
  ],
  ["So'rovlar o'chirilsinmi?", "Удалить запросы?", "Delete the requests?"],
  [
    "Ro'yxatdagi hamma so'rov o'chadi. Tunnellar ishlab turadi.",
    "Все запросы из списка будут удалены. Туннели продолжат работать.",
    "Every request in the list is deleted. The tunnels keep running.",
  ],
  ["Dasturdan chiqilsinmi?", "Выйти из программы?", "Quit the app?"],
  ["Hamma ochiq tunnellar yopiladi.", "Все открытые туннели закроются.", "All open tunnels will close."],
  ["Chiqish", "Выйти", "Quit"],
  ["Token almashtirilsinmi?", "Сменить токен?", "Change the token?"],
  [
    "Hozirgi token bu kompyuterdan o'chadi va tunnellar yopiladi. Qayta kirish uchun token kerak bo'ladi.",
    "Текущий токен будет удалён с этого компьютера, туннели закроются. Для повторного входа понадобится токен.",
    "The current token is removed from this computer and the tunnels close. You will need a token to sign in again.",
  ],

  // tunnel list
  ["Ulangan", "Подключён", "Online"],
  ["Ulanmoqda", "Подключается", "Connecting"],
  ["To'xtatilgan", "Остановлен", "Stopped"],
  ["{0} ulanish", "подключений: {0}", "connections: {0}"],
  ["{0} so'rov", "запросов: {0}", "requests: {0}"],
  ["{0} soniya", "{0} с", "{0} s"],
  ["{0} daqiqa", "{0} мин", "{0} min"],
  ["{0} soat {1} daqiqa", "{0} ч {1} мин", "{0} h {1} min"],
  ["istalgan port", "любой порт", "any port"],
  ["tasodifiy manzil", "случайный адрес", "random address"],
  ["Manzilni nusxalash", "Копировать адрес", "Copy address"],
  ["Brauzerda ochish", "Открыть в браузере", "Open in browser"],
  ["Tahrirlash", "Изменить", "Edit"],
  ["Ulash", "Подключить", "Connect"],
  ["To'xtatish", "Остановить", "Stop"],
  ["Parolli", "С паролем", "With password"],
  ["Parolsiz", "Без пароля", "No password"],
  ["O'zi ulanadi", "Автозапуск", "Auto-start"],
  ["Nusxalandi: {0}", "Скопировано: {0}", "Copied: {0}"],
  ["So'nggi 15 daqiqada {0} so'rov", "Запросов за последние 15 минут: {0}", "Requests in the last 15 minutes: {0}"],
  ["QR kod", "QR-код", "QR code"],
  ["Telefonda ochish", "Открыть на телефоне", "Open on a phone"],
  ["Telefon kamerasini kodga qarating.", "Наведите камеру телефона на код.", "Point the phone's camera at the code."],
  ["{0} manzilining QR kodi", "QR-код адреса {0}", "QR code of {0}"],
  ["Yopish", "Закрыть", "Close"],

  // requests
  ["Tozalash", "Очистить", "Clear"],
  ["Yo'l yoki sarlavha bo'yicha qidirish", "Поиск по пути или заголовкам", "Search paths and headers"],
  ["Tunnel", "Туннель", "Tunnel"],
  ["Hamma tunnellar", "Все туннели", "All tunnels"],
  ["Metod", "Метод", "Method"],
  ["Hamma metodlar", "Все методы", "All methods"],
  ["Faqat xatolar", "Только ошибки", "Errors only"],
  ["Vaqt", "Время", "Time"],
  ["Yo'l", "Путь", "Path"],
  ["Status", "Статус", "Status"],
  ["Filtrga mos so'rov yo'q.", "Нет запросов под этот фильтр.", "No request matches the filter."],
  [
    "Hali so'rov yo'q. Tunnel manziliga kirilganda shu yerda ko'rinadi.",
    "Запросов пока нет. Они появятся здесь, когда кто-то откроет адрес туннеля.",
    "No requests yet. They appear here when someone visits a tunnel address.",
  ],
  ["Qayta yuborish", "Повторить", "Replay"],
  ["So'rov", "Запрос", "Request"],
  ["Javob", "Ответ", "Response"],
  ["uzildi", "оборван", "cut off"],
  ["qayta yuborilgan", "повтор", "replayed"],
  ["jami {0} ms · xizmat {1} ms", "всего {0} мс · сервис {1} мс", "total {0} ms · service {1} ms"],
  [
    "Shu kompyuterda o'lchangan: so'rovning birinchi baytidan javobning oxirgi baytigacha",
    "Измерено на этом компьютере: от первого байта запроса до последнего байта ответа",
    "Measured on this computer: from the request's first byte to the answer's last byte",
  ],
  ["Ro'yxat kengligi", "Ширина списка", "List width"],
  [
    "Shu so'rovni lokal xizmatga yana yuborish",
    "Отправить этот запрос локальному сервису ещё раз",
    "Send this request to the local service again",
  ],
  [
    "Katta yoki tugamagan so'rovni qayta yuborib bo'lmaydi",
    "Большой или незавершённый запрос нельзя повторить",
    "A large or unfinished request cannot be replayed",
  ],
  ["Tana yo'q", "Тела нет", "No body"],
  [
    "WebSocket ulanishi, xabarlar alohida ko'rsatiladi",
    "Соединение WebSocket, сообщения показаны отдельно",
    "WebSocket connection; messages are shown separately",
  ],
  ["siqilgan ma'lumot o'qilmadi", "сжатые данные не удалось прочитать", "the compressed data could not be read"],
  ["siqilgan ({0}), ko'rsatib bo'lmaydi", "сжато ({0}), показать нельзя", "compressed ({0}), cannot be shown"],
  [
    "boshi ko'rsatildi, davomi juda katta",
    "показано начало, остальное слишком велико",
    "the beginning is shown; the rest is too large",
  ],
  ["matn emas ({0})", "не текст ({0})", "not text ({0})"],
  [
    "davomi alohida so'rovlarga ajratilmadi",
    "остальное не разделено на отдельные запросы",
    "the rest was not split into requests",
  ],
  [
    "yana {0} ta so'rov alohida qatorlarga ajratilmadi",
    "ещё запросов, не разделённых на отдельные строки: {0}",
    "{0} more requests were not split into rows of their own",
  ],
  ["Hamma statuslar", "Все статусы", "All statuses"],
  ["Javob vaqti", "Время ответа", "Response time"],
  ["Har qanday vaqt", "Любое время", "Any time"],
  ["HAR yuklab olish", "Скачать HAR", "Download HAR"],
  ["Ko'rinib turgan so'rovlar HAR faylida", "Показанные запросы файлом HAR", "The requests in view as a HAR file"],
  ["Tahrirlab yuborish", "Изменить и отправить", "Edit and send"],
  [
    "So'rovni o'zgartirib, lokal xizmatga yuborish",
    "Изменить запрос и отправить его локальному сервису",
    "Change the request and send it to the local service",
  ],
  ["Tugamagan so'rovni qayta yuborib bo'lmaydi", "Незавершённый запрос нельзя повторить", "An unfinished request cannot be replayed"],
  ["curl buyrug'ini nusxalash", "Копировать как curl", "Copy as curl"],
  [
    "So'rovni ochiq manzilga takrorlaydigan buyruq",
    "Команда, которая повторит запрос на публичный адрес",
    "A command that repeats the request against the public address",
  ],
  ["Tunnel ulanmagan", "Туннель не подключён", "The tunnel is not connected"],
  ["curl buyrug'i nusxalandi", "Команда curl скопирована", "curl command copied"],
  ["Nusxalab bo'lmadi", "Не удалось скопировать", "Could not copy"],
  ["Xabarlar", "Сообщения", "Messages"],
  ["Xabar yo'q", "Сообщений нет", "No messages"],
  ["Tashrifchidan", "От посетителя", "From the visitor"],
  ["Xizmatdan", "От сервиса", "From the service"],
  ["matn", "текст", "text"],
  ["ikkilik", "двоичное", "binary"],
  ["yopilish", "закрытие", "close"],
  ["ikkilik, {0}", "двоичные, {0}", "binary, {0}"],
  ["siqilgan", "сжато", "compressed"],
  ["kesilgan", "обрезано", "cut"],
  ["Tashrifchidan yana {0} ta xabar", "От посетителя ещё сообщений: {0}", "{0} more from the visitor"],
  [
    "So'rov to'liq yozib olinmagan, buyruq uni takrorlay olmaydi",
    "Запрос записан не полностью, команда не сможет его повторить",
    "The request was not captured whole; a command cannot repeat it",
  ],
  [
    "Matn bo'lmagan tanani cmd buyrug'iga qo'yib bo'lmaydi",
    "Тело, которое не является текстом, нельзя вставить в команду cmd",
    "A body that is not text cannot be put into a cmd command",
  ],
  ["Xizmatdan yana {0} ta xabar", "От сервиса ещё сообщений: {0}", "{0} more from the service"],

  // replay editor
  [
    "So'rov lokal xizmatga yuboriladi va ro'yxatga yangi qator bo'lib tushadi.",
    "Запрос уйдёт локальному сервису и появится в списке новой строкой.",
    "The request goes to the local service and shows up in the list as a new row.",
  ],
  ["Sarlavhalar", "Заголовки", "Headers"],
  ["Sarlavha nomi", "Имя заголовка", "Header name"],
  ["Sarlavha qiymati", "Значение заголовка", "Header value"],
  ["Sarlavhani olib tashlash", "Удалить заголовок", "Remove the header"],
  ["Sarlavha qo'shish", "Добавить заголовок", "Add a header"],
  ["Tana", "Тело", "Body"],
  [
    "Tana ({0} bayt) bu yerda ko'rsatilmaydi va yozib olinganidek yuboriladi.",
    "Тело ({0} байт) здесь не показано и будет отправлено таким, каким было записано.",
    "The body ({0} bytes) is not shown here and is sent as it was captured.",
  ],
  ["Tanani almashtirish", "Заменить тело", "Replace the body"],
  [
    "Yozib olingan tana o'rniga shu matn yuboriladi.",
    "Вместо записанного тела будет отправлен этот текст.",
    "This text is sent in place of the captured body.",
  ],
  [
    "Tana to'liq yozib olinmagan: yozib olingani o'rniga shu matn yuboriladi.",
    "Тело записано не полностью: вместо записанного будет отправлен этот текст.",
    "The body was not captured whole: this text is sent in its place.",
  ],
  ["Yuborish", "Отправить", "Send"],

  // settings
  ["Hisob", "Аккаунт", "Account"],
  ["Server", "Сервер", "Server"],
  ["Almashtirish", "Сменить", "Change"],
  ["Band qilingan nomlar", "Зарезервированные имена", "Reserved names"],
  ["O'z domenlaringiz", "Ваши домены", "Your own domains"],
  ["TCP portlar", "TCP-порты", "TCP ports"],
  ["tekshirilmoqda", "проверяется", "checking"],
  ["yo'q", "нет", "none"],
  ["yo'q, administrator qo'shib beradi", "нет, их добавляет администратор", "none; the administrator adds them"],
  ["{0} dan {1} gacha", "с {0} по {1}", "from {0} to {1}"],
  ["bu serverda yoqilmagan", "на этом сервере выключены", "turned off on this server"],
  ["Dastur", "Программа", "App"],
  ["Mavzu", "Тема", "Theme"],
  ["Tizimdagidek", "Как в системе", "As in the system"],
  ["Yorug'", "Светлая", "Light"],
  ["Qorong'i", "Тёмная", "Dark"],
  ["Versiya", "Версия", "Version"],
  ["Yangisi chiqqan: {0}", "Вышла новая: {0}", "A newer one is out: {0}"],
  ["Yuklab olish", "Скачать", "Download"],
  [
    "Oynani yopsangiz ham tunnellar ishlab turadi. Hammasini yopish uchun dasturdan chiqing.",
    "Туннели работают, даже если закрыть окно. Чтобы закрыть всё, выйдите из программы.",
    "The tunnels keep running when you close the window. Quit the app to close them all.",
  ],
  ["Dasturdan chiqish", "Выйти из программы", "Quit the app"],
  [
    "Dastur to'xtatildi, tunnellar yopildi. Bu oynani yopishingiz mumkin.",
    "Программа остановлена, туннели закрыты. Это окно можно закрыть.",
    "The app has stopped and the tunnels are closed. You may close this window.",
  ],
  ["Dastur bilan aloqa yo'q", "Нет связи с программой", "No connection with the app"],

  // messages of the page, the program and the server
  ["xato {0}", "ошибка {0}", "error {0}"],
  ["papkaning to'liq manzilini yozing", "укажите полный путь к папке", "write the full path of the folder"],
  ["ochiq port noto'g'ri", "неверный публичный порт", "the public port is not valid"],
  ["login va parolning ikkalasini ham yozing", "укажите и логин, и пароль", "write both the login and the password"],
  ["port noto'g'ri: {0}", "неверный порт: {0}", "the port is not valid: {0}"],
  ["tunnel topilmadi", "туннель не найден", "tunnel not found"],
  ["tokenni yozing", "введите токен", "enter the token"],
  ["papka topilmadi: {0}", "папка не найдена: {0}", "folder not found: {0}"],
  [
    "so'rov topilmadi, ro'yxatdan chiqib ketgan bo'lishi mumkin",
    "запрос не найден, возможно, он уже выпал из списка",
    "request not found; it may have left the list",
  ],
  [
    "bu so'rovni qayta yuborib bo'lmaydi: u juda katta yoki hali tugamagan",
    "этот запрос нельзя повторить: он слишком большой или ещё не завершён",
    "this request cannot be sent again: it is too large or not finished yet",
  ],
  ["avval token kiriting (tunnel login <token>)", "сначала введите токен", "enter a token first"],
  ["bu manzilni ochib bo'lmaydi", "этот адрес нельзя открыть", "this address cannot be opened"],
  ["papka manzilini qo'lda yozing", "введите путь к папке вручную", "type the folder path by hand"],
  [
    "papka tanlash oynasi ochilmadi, manzilni qo'lda yozing",
    "окно выбора папки не открылось, введите путь вручную",
    "the folder dialog did not open; type the path by hand",
  ],
  ["token noto'g'ri yoki o'chirilgan", "токен неверный или удалён", "the token is wrong or was removed"],
  [
    "token noto'g'ri yoki o'chirilgan ({0})",
    "токен неверный или удалён ({0})",
    "the token is wrong or was removed ({0})",
  ],
  ["server manzili noto'g'ri: {0}", "неверный адрес сервера: {0}", "not a valid server address: {0}"],
  [
    "server manzili topilmadi: internet yoki DNS'ni tekshiring ({0})",
    "адрес сервера не найден: проверьте интернет или DNS ({0})",
    "server address not found: check the internet or DNS ({0})",
  ],
  [
    "token ochiq ketmasligi uchun server manzili https:// bo'lishi shart",
    "адрес сервера должен начинаться с https://, иначе токен уйдёт открытым",
    "the server address must start with https://, or the token would travel in the clear",
  ],
  ["server bilan bog'lanib bo'lmadi: {0}", "не удалось связаться с сервером: {0}", "the server is unreachable: {0}"],
  ["server bilan aloqa uzildi", "связь с сервером прервалась", "the connection to the server was lost"],
  ["server javobi {0}", "ответ сервера: {0}", "the server answered {0}"],
  [
    "shu nom bilan boshqa klient ulandi, bu yerdagi to'xtatildi",
    "с этим именем подключился другой клиент, здесь туннель остановлен",
    "another client connected with this name; this one was stopped",
  ],
  [
    "tunnel admin paneldan to'xtatildi",
    "туннель остановлен из панели администратора",
    "the tunnel was stopped from the admin panel",
  ],
  [
    "{0} domeni bu tokenga biriktirilmagan, administratorga murojaat qiling",
    "домен {0} не привязан к этому токену, обратитесь к администратору",
    "the domain {0} is not assigned to this token; contact the administrator",
  ],
  ["host qiymati noto'g'ri", "неверное значение Host", "the Host value is invalid"],
  [
    "{0} nomi boshqa token tomonidan ishlatilmoqda",
    "имя {0} используется другим токеном",
    "the name {0} is in use by another token",
  ],
  [
    "{0} nomi boshqa token egasiga tegishli",
    "имя {0} принадлежит владельцу другого токена",
    "the name {0} belongs to another token's owner",
  ],
  [
    "nom faqat a-z, 0-9 va '-' dan iborat bo'lsin (40 belgigacha)",
    "имя может содержать только a-z, 0-9 и «-» (до 40 символов)",
    "a name may hold only a-z, 0-9 and '-' (up to 40 characters)",
  ],
  ["{0} nomi band qilingan", "имя {0} зарезервировано", "the name {0} is reserved"],
  [
    "token {0} tadan ko'p nom band qila olmaydi",
    "токен не может зарезервировать больше {0} имён",
    "a token cannot reserve more than {0} names",
  ],
  ["bu serverda TCP tunnel yoqilmagan", "на этом сервере TCP-туннели выключены", "TCP tunnels are off on this server"],
  [
    "ochiq port {0} oralig'ida bo'lsin",
    "публичный порт должен быть в диапазоне {0}",
    "the public port must lie in the range {0}",
  ],
  ["{0} porti band, boshqasini tanlang", "порт {0} занят, выберите другой", "port {0} is taken; choose another"],
  ["bo'sh TCP port qolmadi", "свободных TCP-портов не осталось", "no free TCP port is left"],
  ["so'rov usuli noto'g'ri", "неверный метод запроса", "the request method is not valid"],
  ["so'rov yo'li noto'g'ri", "неверный путь запроса", "the request path is not valid"],
  ["so'rov usuli juda uzun", "метод запроса слишком длинный", "the request method is too long"],
  ["so'rov yo'li juda uzun", "путь запроса слишком длинный", "the request path is too long"],
  [
    "bu so'rovni qayta yuborib bo'lmaydi: qatorda ko'rsatilmagan so'rovlar ham bor",
    "этот запрос нельзя повторить: в строке есть и другие, не показанные запросы",
    "this request cannot be sent again: the row also holds requests it does not show",
  ],
  [
    "so'rov tanasi to'liq yozib olinmagan, uni o'zgarishsiz yuborib bo'lmaydi",
    "тело запроса записано не полностью, отправить его без изменений нельзя",
    "the request body was not captured whole, so it cannot be sent unchanged",
  ],
  ["sarlavha nomi noto'g'ri", "неверное имя заголовка", "a header name is not valid"],
  ["sarlavha qiymati noto'g'ri", "неверное значение заголовка", "a header value is not valid"],
  ["qidiruv matni juda uzun", "текст поиска слишком длинный", "the search text is too long"],
  ["bunday til yo'q", "такого языка нет", "no such language"],
  ["{0} buzilgan: {1}", "{0} повреждён: {1}", "{0} is damaged: {1}"],
  ["tunnel turi noto'g'ri: {0}", "неверный тип туннеля: {0}", "the tunnel kind is not valid: {0}"],
  ["dastur allaqachon ishlab turibdi", "программа уже запущена", "the app is already running"],
  ["server javobi {0}: {1}", "ответ сервера: {0}: {1}", "the server answered {0}: {1}"],
  ["so'rov noto'g'ri", "неверный запрос", "the request is not valid"],

  // the program's diagnostics, written in English
  ["json: {0}", "json: {0}", "json: {0}"],
  [
    "json: cannot decode {0} into field {1} of type {2}",
    "json: нельзя прочитать {0} в поле {1} типа {2}",
    "json: cannot decode {0} into field {1} of type {2}",
  ],
  ["json: cannot decode {0} into an object", "json: нельзя прочитать {0} как объект", "json: cannot decode {0} into an object"],
  ["json: field {0} is not a list", "json: поле {0} не список", "json: field {0} is not a list"],
  ["json: field {0} holds a non-string", "json: в поле {0} не строка", "json: field {0} holds a non-string"],
  [
    "json: cannot decode a non-array into a tunnel list",
    "json: список туннелей должен быть массивом",
    "json: cannot decode a non-array into a tunnel list",
  ],
  ["file already closed", "файл уже закрыт", "file already closed"],
  ["EOF", "конец файла", "EOF"],
  ["{0} is not defined", "{0} не задан", "{0} is not defined"],
  ["bad listen address {0}", "неверный адрес для приёма соединений {0}", "bad listen address {0}"],
  ["dial tcp {0}: missing port in address", "dial tcp {0}: в адресе нет порта", "dial tcp {0}: missing port in address"],
  ["dial tcp: lookup {0}: {1}", "dial tcp: поиск {0}: {1}", "dial tcp: lookup {0}: {1}"],
  ["bad TCP port range {0}-{1}", "неверный диапазон TCP-портов {0}-{1}", "bad TCP port range {0}-{1}"],
  ["TLS needs both a certificate and a key", "для TLS нужны и сертификат, и ключ", "TLS needs both a certificate and a key"],
  ["empty token", "пустой токен", "empty token"],
  ["name {0} given to two tokens", "имя {0} выдано двум токенам", "name {0} given to two tokens"],
  ["hello too long", "hello слишком длинный", "hello too long"],
  // last, so that it never takes a message a row above would translate
  ["{0} {1}: {2}", "{0} {1}: {2}", "{0} {1}: {2}"],
];

// The program's error codes, each with its Uzbek text, whose row above translates it. The server's
// reasons and the system's texts have no code here: they are translated by their wording.
export const codes = {
  noToken: "avval token kiriting (tunnel login <token>)",
  tokenMissing: "tokenni yozing",
  noSuchLanguage: "bunday til yo'q",
  settingsBroken: "{0} buzilgan: {1}",
  tunnelNotFound: "tunnel topilmadi",
  authIncomplete: "login va parolning ikkalasini ham yozing",
  badName: "nom faqat a-z, 0-9 va '-' dan iborat bo'lsin (40 belgigacha)",
  domainNotAssigned: "{0} domeni bu tokenga biriktirilmagan, administratorga murojaat qiling",
  badHost: "host qiymati noto'g'ri",
  badPort: "port noto'g'ri: {0}",
  folderNotFound: "papka topilmadi: {0}",
  folderNotAbsolute: "papkaning to'liq manzilini yozing",
  badPublicPort: "ochiq port noto'g'ri",
  badKind: "tunnel turi noto'g'ri: {0}",
  alreadyRunning: "dastur allaqachon ishlab turibdi",
  badToken: "token noto'g'ri yoki o'chirilgan",
  badTokenStatus: "token noto'g'ri yoki o'chirilgan ({0})",
  badServerAddress: "server manzili noto'g'ri: {0}",
  serverNotHttps: "token ochiq ketmasligi uchun server manzili https:// bo'lishi shart",
  serverNotFound: "server manzili topilmadi: internet yoki DNS'ni tekshiring ({0})",
  serverUnreachable: "server bilan bog'lanib bo'lmadi: {0}",
  serverStatus: "server javobi {0}",
  serverStatusText: "server javobi {0}: {1}",
  connectionLost: "server bilan aloqa uzildi",
  stoppedByAdmin: "tunnel admin paneldan to'xtatildi",
  replaced: "shu nom bilan boshqa klient ulandi, bu yerdagi to'xtatildi",
  requestNotFound: "so'rov topilmadi, ro'yxatdan chiqib ketgan bo'lishi mumkin",
  cannotReplay: "bu so'rovni qayta yuborib bo'lmaydi: u juda katta yoki hali tugamagan",
  replayHidden: "bu so'rovni qayta yuborib bo'lmaydi: qatorda ko'rsatilmagan so'rovlar ham bor",
  bodyNotWhole: "so'rov tanasi to'liq yozib olinmagan, uni o'zgarishsiz yuborib bo'lmaydi",
  badMethod: "so'rov usuli noto'g'ri",
  methodTooLong: "so'rov usuli juda uzun",
  badPath: "so'rov yo'li noto'g'ri",
  pathTooLong: "so'rov yo'li juda uzun",
  badHeaderName: "sarlavha nomi noto'g'ri",
  badHeaderValue: "sarlavha qiymati noto'g'ri",
  badRequest: "so'rov noto'g'ri",
  searchTooLong: "qidiruv matni juda uzun",
  cannotOpenAddress: "bu manzilni ochib bo'lmaydi",
  typeFolderPath: "papka manzilini qo'lda yozing",
  folderDialogFailed: "papka tanlash oynasi ochilmadi, manzilni qo'lda yozing",
  jsonSyntax: "json: {0}",
  jsonFieldType: "json: cannot decode {0} into field {1} of type {2}",
  jsonNotObject: "json: cannot decode {0} into an object",
  jsonNotList: "json: field {0} is not a list",
  jsonNotStrings: "json: field {0} holds a non-string",
  jsonNotTunnelList: "json: cannot decode a non-array into a tunnel list",
  pathOp: "{0} {1}: {2}",
  fileClosed: "file already closed",
  endOfFile: "EOF",
  notDefined: "{0} is not defined",
  badListenAddress: "bad listen address {0}",
  dialNoPort: "dial tcp {0}: missing port in address",
  dialLookup: "dial tcp: lookup {0}: {1}",
  badPortRange: "bad TCP port range {0}-{1}",
  tlsNeedsBoth: "TLS needs both a certificate and a key",
  emptyToken: "empty token",
  nameOfTwoTokens: "name {0} given to two tokens",
  helloTooLong: "hello too long",
};

const exact = new Map(texts.map((row) => [row[0], row]));

// A placeholder matches one or more characters of any kind, as many as possible; the rest of
// the Uzbek text matches itself.
const patterns = texts
  .filter((row) => row[0].includes("{0}"))
  .map((row) => {
    const source = row[0]
      .split(/(\{\d\})/)
      .map((piece, i) => (i % 2 ? "([\\s\\S]+)" : piece.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")))
      .join("");
    return { re: new RegExp(`^${source}$`), row };
  });

let lang = "uz";
let column = 0;

export function currentLanguage() {
  return lang;
}

function fill(text, values) {
  return text.replace(/\{(\d)\}/g, (whole, digit) => (digit < values.length ? String(values[digit]) : whole));
}

// The text for an Uzbek source text in the current language, with {n} replaced by values[n].
export function tr(source, ...values) {
  const row = exact.get(source);
  return fill(row ? row[column] : source, values);
}

// The translation of a finished message whose values are already in it. A message without a
// row stays in Uzbek, and the values inside it are never translated.
export function trMessage(message) {
  if (column === 0) return message;
  const row = exact.get(message);
  if (row) return row[column];
  for (const { re, row } of patterns) {
    const m = re.exec(message);
    if (m) return fill(row[column], m.slice(1));
  }
  return message;
}

// The translation of an error the API answered: through its code and values when the page knows
// the code, else through its finished message.
export function trError(message, code, args) {
  if (typeof code !== "string" || !Object.hasOwn(codes, code) || !Array.isArray(args)) return trMessage(message);
  return tr(codes[code], ...args);
}

// The page's fixed texts with rows: text nodes and three attributes, each remembered with its
// Uzbek wording, so that switching languages in any order ends where switching once would.
const places = [];
const ATTRIBUTES = ["placeholder", "title", "aria-label"];

export function collectPlaces(root = document.body) {
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const source = node.data.trim();
    if (exact.has(source)) places.push({ node, source });
  }
  for (const el of root.querySelectorAll("[placeholder], [title], [aria-label]")) {
    for (const attr of ATTRIBUTES) {
      const source = el.getAttribute(attr);
      if (source !== null && exact.has(source)) places.push({ el, attr, source });
    }
  }
}

export function setLanguage(code) {
  const index = languages.findIndex(([c]) => c === code);
  column = index < 0 ? 0 : index;
  lang = languages[column][0];
  if (typeof document === "undefined") return;
  document.documentElement.lang = lang;
  for (const place of places) {
    const text = tr(place.source);
    if (place.node) {
      const data = place.node.data;
      const start = data.length - data.trimStart().length;
      const end = data.trimEnd().length;
      place.node.data = data.slice(0, start) + text + data.slice(end);
    } else {
      place.el.setAttribute(place.attr, text);
    }
  }
}

if (typeof document !== "undefined") collectPlaces();
